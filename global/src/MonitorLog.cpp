/*
 * Keeps one log file open for appending. open() closes any earlier file and writes the header
 * first; if either step fails it stores the error text and leaves the log closed.
 */
#include "global/MonitorLog.h"

namespace tarnvel::global {

QString MonitorLog::pathFor(qint64 unixSeconds) {
  return QStringLiteral("./loginfo/Global/%1.txt").arg(unixSeconds);
}

bool MonitorLog::open(const QString& path, const QByteArray& header, QString* error) {
  close();
  file_.setFileName(path);
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Append) || !append(header)) {
    *error = file_.errorString();
    close();
    return false;
  }
  return true;
}

bool MonitorLog::append(const QByteArray& text) {
  if (!file_.isOpen()) return false;
  // Every append is flushed straight away, and a short write counts as failure.
  return file_.write(text) == text.size() && file_.flush();
}

void MonitorLog::close() {
  if (file_.isOpen()) file_.close();
}

}  // namespace tarnvel::global
