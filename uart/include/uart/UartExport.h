// What the UART print tab writes to files: the log line of a frame, the
// workbook of the channel values and the text of the data view. Plain logic
// on Qt Core, so it is tested without widgets.
#pragma once

#include <QString>
#include <QVector>
#include <string>

#include "common/TextFile.h"
#include "uart/FrameDecoder.h"

namespace tarnvel::xls {
class Workbook;
}

namespace tarnvel::uart {

// Rows of values per sheet below the header row.
constexpr int kRowsPerSheet = 60000;

// One log line: for each channel of the frame, its value, a tab, its time
// stamp (shortest round-trip form), a tab; then `lineEnd`.
std::string logLine(const Frame& frame, const char* lineEnd);

// Fills `book` with sheets "sheet0", "sheet1", ...: row 0 holds "通道" and
// the number (channel + 1) of each selected channel; below it, the values of
// the selected channels, 60000 per sheet, oldest first. The sheet count is
// n div 60000 + 1, n being the longest among channel 0's list and the
// selected channels' lists. `channels` holds the value list of every channel.
// Returns false with the reason in *error if the workbook refuses a cell.
bool fillWorkbook(xls::Workbook& book, const QVector<QVector<double>>& channels, const QVector<int>& selected,
                  QString* error);

// Writes the data view's plain text to `path`, each "\n" written as
// `lineEnd`, in the system's default text encoding. Replaces the file
// atomically (writeLocaleTextFile); on failure *kind says why.
bool writeTextExport(const QString& path, const QString& plainText, const char* lineEnd, QString* error,
                     common::TextWriteFailure* kind = nullptr);

}  // namespace tarnvel::uart
