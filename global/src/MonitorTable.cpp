/*
 * Maps the monitor table to the sampled channels. samplingOf() keeps the ticked rows and records
 * each one's table row, and curvesOf() uses that map to give every channel that has samples its
 * table row's colour and painted flag.
 */
#include "global/MonitorTable.h"

#include "global/MonitorData.h"

namespace tarnvel::global {

const QStringList& monitorColours() {
  static const QStringList colours = {"#FFD700", "#00FF00", "#6666B2", "#A020F0",
                                      "#FF0000", "#00BFFF", "#006400", "#CD853F"};
  return colours;
}

QString colourOfRow(int row) {
  const QStringList& colours = monitorColours();
  // Colours cycle by table row, so row 9 takes colours[1]. A negative row gets an empty colour.
  return row < 0 ? QString() : colours[row % colours.size()];
}

QList<MonitorRow> tableRowsOf(const QList<QVariantList>& entries) {
  QList<MonitorRow> rows;
  for (const QVariantList& entry : entries) {
    MonitorRow row;
    if (rowFromEntry(entry, &row)) rows.append(row);
  }
  return rows;
}

Sampling samplingOf(const QList<MonitorRow>& rows, const QList<bool>& chosen) {
  Sampling s;
  for (int r = 0; r < rows.size(); ++r) {
    // Rows beyond the end of chosen count as unticked.
    if (!chosen.value(r)) continue;
    s.rows.append(rows[r]);
    s.tableRow.append(r);
  }
  return s;
}

int tableRowOf(const QList<int>& tableRow, int i) {
  // A channel with no mapping uses its own index as the table row.
  return tableRow.value(i, i);
}

QList<Curve> curvesOf(const MonitorData& data, const QList<int>& tableRow, const QList<bool>& painted) {
  QList<Curve> curves;
  for (int i = 0; i < data.count(); ++i) {
    // Channels with no samples yet get no curve.
    if (data.channel(i).y.isEmpty()) continue;
    const int r = tableRowOf(tableRow, i);
    curves.append({i, r, colourOfRow(r), painted.value(r)});
  }
  return curves;
}

}  // namespace tarnvel::global
