/*
 * Lays the monitored samples out as a workbook, with a value column and a time column per
 * variable, split over sheets of kSheetRows rows below one header row. More than
 * kMaxExportVariables variables are refused with a message.
 */
#include "global/GlobalExport.h"

namespace tarnvel::global {

QString tooManyVariablesText() {
  return QStringLiteral("最多只能保存%1个全局变量！").arg(kMaxExportVariables);
}

bool fillGlobalWorkbook(xls::Workbook& book, const MonitorData& data, QString* error) {
  if (data.count() > kMaxExportVariables) {
    *error = tooManyVariablesText();
    return false;
  }
  // Only channel 0 sets the sheet count, and one sheet is always added: with exactly kSheetRows
  // samples there are two sheets, the second holding headers alone.
  const int sheets = (data.count() > 0 ? data.channel(0).y.size() : 0) / kSheetRows + 1;
  for (int s = 0; s < sheets; ++s) {
    xls::Sheet& sheet = book.addSheet(QStringLiteral("sheet%1").arg(s));
    sheet.setText(0, 0, QStringLiteral("全局变量"));
    for (int v = 0; v < data.count(); ++v) {
      const MonitorData::Channel& c = data.channel(v);
      sheet.setText(0, 2 * v + 1, c.row.name);
      sheet.setText(0, 2 * v + 2, QStringLiteral("time(s)"));
      const int n = std::min(c.y.size(), c.x.size());
      for (int i = s * kSheetRows; i < std::min(n, (s + 1) * kSheetRows); ++i) {
        const int row = i % kSheetRows + 1;
        if (!c.keepsExact)
          sheet.setNumber(row, 2 * v + 1, c.y.at(i));
        else if (c.rule == TypeRule::Signed)
          sheet.setInteger(row, 2 * v + 1, int64_t(c.exact.at(i)));
        else
          sheet.setUnsigned(row, 2 * v + 1, c.exact.at(i));
        sheet.setNumber(row, 2 * v + 2, c.x.at(i));
      }
    }
  }
  return true;
}

}  // namespace tarnvel::global
