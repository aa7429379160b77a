// What the SWD print tab writes to files: the auto-save lines of a delivery,
// the text export of the data display and the workbook of the waveform
// display. Plain logic on Qt Core, tested without widgets.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>
#include <string>

namespace tarnvel::xls {
class Workbook;
}

namespace tarnvel::swd {

// Values per sheet below the header row.
constexpr int kRowsPerSheet = 60000;

// A delivered value as text: integers in decimal, reals in their shortest
// form that reads back the same (4.5, 3.0, 1e-05), texts as they are.
QString valueText(const QVariant& value);

// The auto-save lines of one delivery (the 17 lists): for each selected
// terminal N, ascending, "通道N:", a tab, its values joined by single spaces
// and `lineEnd`, also when N got nothing. Untagged input is not logged. Line
// feeds inside texts become `lineEnd`. UTF-8.
std::string logLines(const QVector<int>& selected, const QVariantList& delivery, const char* lineEnd);

// The text export: "无通道:" CR LF and the untagged texts joined; then for each
// selected terminal N, CR LF, "通道N:", CR LF and N's texts joined. `texts` is
// indexed 0 untagged, N + 1 terminal N. Line feeds inside the texts become
// `lineEnd`. No final line end.
QString exportText(const QVector<QStringList>& texts, const QVector<int>& selected, const char* lineEnd);

// Fills `book`: sheets "sheet0", "sheet1", ... (L div 60000 + 1 of them, L the
// longest of the untagged list and the selected terminals' lists), row 0
// "无通道" then "通道N" per selected terminal; value k of a channel in sheet
// k div 60000, row k mod 60000 + 1. `numbers` is indexed like `texts` above.
// `exact`, when given, holds per list the integers that a double cannot hold
// exactly, by their index in the list: they are written with every digit (as
// text cells) in place of their rounded doubles.
using ExactIntegers = QVector<QHash<int, qint64>>;
bool fillWorkbook(tarnvel::xls::Workbook& book, const QVector<QVector<double>>& numbers,
                  const QVector<int>& selected, QString* error, const ExactIntegers* exact = nullptr);

}  // namespace tarnvel::swd
