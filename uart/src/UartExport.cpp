/*
 * Formats frames and channel lists for export as tab-separated log lines, as a workbook split over
 * sheets, or as a text file with rewritten line ends; a failure comes back as false plus an
 * optional error text.
 */
#include "uart/UartExport.h"

#include <algorithm>

#include "common/TextFile.h"
#include "plot/ValueText.h"
#include "xls/Workbook.h"

namespace tarnvel::uart {

// Every value and every stamp is followed by a tab, and lineEnd closes the line, so a frame with
// count zero gives lineEnd alone.
std::string logLine(const Frame& frame, const char* lineEnd) {
  std::string line;
  line.reserve(static_cast<size_t>(frame.count) * 28 + 2);
  for (int j = 0; j < frame.count; ++j) {
    line += plot::intText(frame.values[static_cast<size_t>(j)]);
    line += '\t';
    line += plot::floatText(frame.stamps[static_cast<size_t>(j)]);
    line += '\t';
  }
  line += lineEnd;
  return line;
}

bool fillWorkbook(xls::Workbook& book, const QVector<QVector<double>>& channels, const QVector<int>& selected,
                  QString* error) {
  auto listOf = [&](int ch) -> const QVector<double>* {
    return ch >= 0 && ch < channels.size() ? &channels[ch] : nullptr;
  };
  int n = listOf(0) ? listOf(0)->size() : 0;
  for (int ch : selected)
    if (const auto* l = listOf(ch)) n = std::max(n, l->size());
  // n is the longest of channel 0 (counted even when unselected) and the selected lists. The +1
  // adds a header-only sheet when n divides evenly: 60000 values at 60000 rows a sheet give two
  // sheets.
  const int sheets = n / kRowsPerSheet + 1;

  auto fail = [&](const xls::Sheet& s) {
    if (error) *error = s.error();
    return false;
  };
  for (int s = 0; s < sheets; ++s) {
    xls::Sheet& sheet = book.addSheet(QStringLiteral("sheet%1").arg(s));
    if (!sheet.setText(0, 0, QStringLiteral("通道"))) return fail(sheet);
    for (int k = 0; k < selected.size(); ++k)
      if (!sheet.setNumber(0, k + 1, selected[k] + 1)) return fail(sheet);
  }
  // Values index sheets by d / kRowsPerSheet, so every sheet must already exist. A selected
  // channel that is out of range keeps its header column but gets no values.
  for (int k = 0; k < selected.size(); ++k) {
    const auto* list = listOf(selected[k]);
    if (!list) continue;
    for (int d = 0; d < list->size(); ++d) {
      xls::Sheet& sheet = book.sheet(d / kRowsPerSheet);
      if (!sheet.setNumber(d % kRowsPerSheet + 1, k + 1, (*list)[d])) return fail(sheet);
    }
  }
  return true;
}

bool writeTextExport(const QString& path, const QString& plainText, const char* lineEnd, QString* error,
                     common::TextWriteFailure* kind) {
  QString text = plainText;
  if (std::string(lineEnd) != "\n") text.replace(QLatin1Char('\n'), QString::fromLatin1(lineEnd));
  return common::writeLocaleTextFile(path, text, error, kind);
}

}  // namespace tarnvel::uart
