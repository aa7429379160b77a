// The global monitor's table as data: which rows the chosen entries make,
// each row's colour, which rows a connection samples, and which curves a
// redraw draws in which colour. No widgets: the tab puts these into its
// table and its plot.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "global/MonitorRow.h"

namespace tarnvel::global {

class MonitorData;

// The row colours, by row, repeating after the last.
const QStringList& monitorColours();
QString colourOfRow(int row);

// The table's rows from the entries the selection dialog or the saved
// selection hands over, in order; an entry of neither shape makes no row.
QList<MonitorRow> tableRowsOf(const QList<QVariantList>& entries);

// The rows a connection samples: those whose "Choose" box is ticked, in
// table order, and for each the table row it came from.
struct Sampling {
  QList<MonitorRow> rows;
  QList<int> tableRow;
};
Sampling samplingOf(const QList<MonitorRow>& rows, const QList<bool>& chosen);

// The table row of sampled variable i; i itself when unknown.
int tableRowOf(const QList<int>& tableRow, int i);

// One curve of a redraw: sampled variable `channel`, drawn in its table
// row's colour, shown when that row's "Paint" box is ticked.
struct Curve {
  int channel = 0;
  int row = 0;
  QString colour;
  bool visible = false;
};
// The curves of a redraw: every sampled variable holding samples.
QList<Curve> curvesOf(const MonitorData& data, const QList<int>& tableRow, const QList<bool>& painted);

}  // namespace tarnvel::global
