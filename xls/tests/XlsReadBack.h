// Reads an .xls file back with a strict reader (python3-xlrd, run as a child
// process) so tests can compare every cell with what was written.
#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

namespace tarnvel::xls::test {

struct SheetDump {
  QString name;
  int rows = 0;
  int columns = 0;
  // (row, column) -> QString for text cells, double for number cells.
  QMap<QPair<int, int>, QVariant> cells;
};

struct BookDump {
  bool ok = false;
  QString error;  // the reader's complaint when !ok
  QVector<SheetDump> sheets;
};

BookDump readBack(const QString& path);

}  // namespace tarnvel::xls::test
