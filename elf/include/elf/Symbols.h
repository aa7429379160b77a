// Global data symbols of a firmware image, read from GNU readelf's section header and symbol
// tables: every data object outside the code region ER_IROM1.
#pragma once

#include <QString>
#include <QStringList>

namespace tarnvel::elf {

// Three parallel lists in symbol-table order: names, sizes (decimal, as printed), addresses (the
// Value column as printed).
struct SymbolLists {
  QStringList names;
  QStringList sizes;
  QStringList addresses;
  bool operator==(const SymbolLists& o) const {
    return names == o.names && sizes == o.sizes && addresses == o.addresses;
  }
};

// The Addr column of the ER_IROM1 row of `readelf -S -W` output; `romaddress` is left unchanged
// when there is no such row. Returns whether a row was found.
bool parseRomAddress(const QString& sectionHeaders, QString& romaddress);

// The data objects of `readelf -s -W` output that lie outside the code region.
// `rows` (optional) receives the number of seven-column rows seen, header line included.
SymbolLists parseSymbols(const QString& symbolTable, const QString& romaddress, int* rows = nullptr);

struct ToolRun {
  QByteArray output;
  QString failure;   // empty on success: the user-facing text otherwise
  QByteArray errors;  // what the tool printed on its error output (warnings), the first 64 KiB
};

// Runs a tool from the command search path with an argument list and returns its standard output.
// `maxBytes` bounds what is kept; a longer output is a failure.
ToolRun runTool(const QString& program, const QStringList& arguments, qint64 maxBytes);

// Whether the file is an ELF relocatable object (a compiler's .o): not a linked image, its data
// objects have no target addresses yet.
bool relocatableObject(const QString& imagePath);

// The readelf steps of choosing an image. `romaddress` carries over from the previous image.
struct Enumeration {
  SymbolLists symbols;
  QString failure;  // empty when readelf ran and printed a symbol table
};
Enumeration enumerateSymbols(const QString& imagePath, QString& romaddress);

// The user-facing texts of the failures (Chinese, as the rest of the tool speaks).
namespace messages {
QString toolMissing(const QString& program);
QString toolFailed(const QString& program, const QString& detail);
QString outputTooLarge(const QString& program);
QString noSymbolTable();
QString notElf();
QString notLinkedImage();
QString noDebugInfo();
QString listingShape();
}  // namespace messages

}  // namespace tarnvel::elf
