// The automatic log of the global monitor: "./loginfo/Global/<Unix seconds>.txt",
// created with its header line when the connection opens, appended in UTF-8.
// The file stays open while the connection is, and the lines of each batch of
// sweeps go out in one write, so logging keeps up with thousands of sweeps a second.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tarnvel::global {

class MonitorLog {
 public:
  static QString pathFor(qint64 unixSeconds);

  // Opens (appending: a second open within the same second shares the file)
  // and writes the header. False with the reason in *error.
  bool open(const QString& path, const QByteArray& header, QString* error);
  // Appends and flushes; false when the text could not be written (it is lost).
  bool append(const QByteArray& text);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  QString path() const { return file_.fileName(); }

 private:
  QFile file_;
};

}  // namespace tarnvel::global
