/*
 * Runs a python3 reader script, whose path TARNVEL_XLS_DUMP supplies, on one .xls file and turns
 * its JSON output into a BookDump of sheet names, sizes and cells; ok stays false unless the
 * reader exited normally with code 0.
 */
#include "XlsReadBack.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace tarnvel::xls::test {

BookDump readBack(const QString& path) {
  BookDump out;
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TARNVEL_XLS_DUMP), path});
  // Not finishing within 120 seconds also counts as failure; the reader's stderr becomes the error
  // text.
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    out.error = QString::fromUtf8(p.readAllStandardError());
    if (out.error.isEmpty()) out.error = QStringLiteral("reader did not finish");
    return out;
  }
  const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput());
  for (const QJsonValue& sv : doc.object().value("sheets").toArray()) {
    const QJsonObject so = sv.toObject();
    SheetDump s;
    s.name = so.value("name").toString();
    s.rows = so.value("nrows").toInt();
    s.columns = so.value("ncols").toInt();
    for (const QJsonValue& cv : so.value("cells").toArray()) {
      const QJsonArray c = cv.toArray();
      // Only the type "text" yields a QString; every other type is read as a double.
      const QVariant v = c[2].toString() == "text" ? QVariant(c[3].toString()) : QVariant(c[3].toDouble());
      s.cells.insert({c[0].toInt(), c[1].toInt()}, v);
    }
    out.sheets.append(s);
  }
  out.ok = true;
  return out;
}

}  // namespace tarnvel::xls::test
