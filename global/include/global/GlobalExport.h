// The global monitor's export: the samples of the sampled variables as an .xls
// workbook, one pair of columns (values, time stamps) per variable.
#pragma once

#include <QString>

#include "global/MonitorData.h"
#include "xls/Workbook.h"

namespace tarnvel::global {

// One label column and two columns per variable fit the format's 256 columns.
constexpr int kMaxExportVariables = (xls::kMaxColumn + 1 - 1) / 2;
constexpr int kSheetRows = 60000;

// The refusal when more variables were sampled than a sheet holds.
QString tooManyVariablesText();

// Sheets "sheet0", "sheet1", ... (the first variable's sample count div 60000,
// plus 1), each with "全局变量" in its first cell; variable v in columns 2v + 1
// (display name, then values) and 2v + 2 ("time(s)", then time stamps); sample
// s in sheet s div 60000, row s mod 60000 + 1. Values are number cells, but a
// 64-bit integer that a double cannot hold exactly is a text cell of its
// decimal digits, as the log has it. False, with nothing added, for more than
// kMaxExportVariables variables.
bool fillGlobalWorkbook(xls::Workbook& book, const MonitorData& data, QString* error);

}  // namespace tarnvel::global
