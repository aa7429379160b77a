// An Excel 97-2003 (.xls, BIFF8) workbook writer: named sheets, text and
// number cells, saved as an OLE2 compound file. Cells the format cannot hold
// (a column beyond 255, a row beyond 65535, a text longer than 32767
// characters) are refused with an error instead of producing a file that
// strict readers reject.
//
//   tarnvel::xls::Workbook book;
//   auto& sheet = book.addSheet("sheet0");
//   sheet.setText(0, 0, "通道");
//   sheet.setNumber(1, 1, 42);
//   QString err;
//   if (!book.save("/tmp/out.xls", &err)) ... err holds the reason.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <vector>

namespace tarnvel::xls {

constexpr int kMaxRow = 65535;
constexpr int kMaxColumn = 255;
constexpr int kMaxTextLength = 32767;
constexpr int kMaxSheetNameLength = 31;

class Workbook;

// Whether a double holds the integer exactly: every value up to 2^53 in
// magnitude, and larger ones with enough trailing zero bits.
bool doubleHoldsExactly(int64_t value);
bool doubleHoldsExactly(uint64_t value);

class Sheet {
 public:
  const QString& name() const { return name_; }

  // Each returns false, and leaves the sheet unchanged, when the cell is out
  // of range; error() then says why. A later write to the same cell replaces
  // the earlier one.
  bool setNumber(int row, int column, double value);
  bool setText(int row, int column, const QString& text);
  // An integer: a number cell when a double holds it exactly, else a text
  // cell with its decimal digits, so no digit is lost.
  bool setInteger(int row, int column, int64_t value);
  bool setUnsigned(int row, int column, uint64_t value);

  const QString& error() const { return error_; }

 private:
  friend class Workbook;
  struct Cell {
    uint16_t row;
    uint8_t column;
    bool text;
    double number;
    uint32_t sst;  // index into the workbook's shared strings
  };

  Sheet(Workbook* book, QString name) : book_(book), name_(std::move(name)) {}
  bool checkCell(int row, int column);

  Workbook* book_;
  QString name_;
  QString error_;
  std::vector<Cell> cells_;
};

class Workbook {
 public:
  Workbook() = default;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Adds a sheet at the end. Names longer than 31 characters are cut.
  Sheet& addSheet(const QString& name);
  int sheetCount() const { return static_cast<int>(sheets_.size()); }
  Sheet& sheet(int i) { return sheets_[static_cast<size_t>(i)]; }

  // The whole file as bytes of the Workbook stream (BIFF8 records), for tests.
  QByteArray workbookStream() const;

  // Writes the file at `path` (any name: the format is always .xls).
  // On failure returns false with the reason in *error, without the path
  // (the caller names the file once, see saveFailureText).
  bool save(const QString& path, QString* error) const;

 private:
  friend class Sheet;
  uint32_t intern(const QString& text);

  std::deque<Sheet> sheets_;  // deque: references stay valid as sheets are added
  QStringList strings_;
  std::vector<uint32_t> stringUse_;
  QHash<QString, uint32_t> stringIndex_;
  uint32_t stringRefs_ = 0;
};

}  // namespace tarnvel::xls
