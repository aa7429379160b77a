// Turns global data symbols into variable records: the ELF reader decides which names have a debug
// entry, their order and their compile unit; the DWARF listing gives every type fact.
#pragma once

#include <QByteArray>
#include <functional>
#include <vector>

#include "elf/DwarfListing.h"
#include "elf/Symbols.h"
#include "elf/ValueParameter.h"

namespace tarnvel::elf {

// What the ELF reader reports of an image: its compile units' paths, and every named debug entry
// in the order the walk examines them (each entry as a child of its parent, the parents in
// depth-first order).
struct UnitWalk {
  struct Named {
    QByteArray name;
    int unit;
    quint64 offset = 0;     // of the entry in .debug_info, as the listing's header line shows it
    bool variable = false;  // a DW_TAG_variable entry
    bool located = false;   // it has a location: a definition (with an address) or an automatic
    bool hasAddress = false;
    quint64 address = 0;    // the location is a fixed address (DW_OP_addr) in target memory
  };
  QStringList unitPaths;
  std::vector<Named> entries;
  QString failure;  // empty on success
  bool damaged = false;  // the debug information could not be read to its end: the walk is partial
};
UnitWalk walkUnits(const QString& imagePath);

// A compile unit's path: its folder joined with its file name; an absolute file name stands alone.
QString unitPath(const QString& compDir, const QString& name);

// Which walk entries become records, in walk order: each with the symbol it stands for.
//
// A symbol's record is its own definition: the variable entry of the same name whose location is
// the symbol's address. Automatic variables (locations on the stack or in registers) never match,
// and file-static variables of one name in several units each match their own entry. A name none
// of whose symbols has such a definition falls back to the first entry of that name that is not a
// variable located elsewhere, for the name's first symbol.
struct Match {
  int entry;
  int symbol;
};
std::vector<Match> matchNames(const UnitWalk& walk, const SymbolLists& symbols);

// Bounds of one reading: a listing of untrusted content may chain references in cycles, or nest a
// structure in itself so that its members multiply. Real images stay far below them.
struct ReadLimits {
  int maxDepth = 64;            // references followed from one variable or member
  long maxSteps = 4'000'000;    // references resolved in all
  long maxRecords = 1'000'000;  // member records created in all
};

class TypeReader {
 public:
  explicit TypeReader(const ListingQueries& listing, ReadLimits limits = {})
      : q_(listing), lines_(listing.lines()), limits_(limits) {}

  // The records grouped by unit, member addresses included. `progress` gets each name as its
  // record is started.
  QList<PathParameter> GetType(const UnitWalk& walk, const std::vector<Match>& matches,
                               const SymbolLists& symbols,
                               const std::function<void(const QString&)>& progress = {});

  void GetInfo(const QString& name, ValueParameter& record);
  // The type of the variable entry at this offset: its own DW_AT_type, or that of the declaration
  // it completes (DW_AT_specification, DW_AT_abstract_origin).
  void GetInfoAt(quint64 offset, ValueParameter& record);
  void GetValueType(const QString& reference, ValueParameter& record);
  void GetValueType1(int memberLine, ValueParameter& member);

  // Listing shapes that did not hold while reading (an unresolvable reference, a tag missing, a
  // number that is not one, a chain too deep or too long).
  int problems() const { return problems_; }

 private:
  void resolve(const QString& reference, ValueParameter& record, int depth);
  void member(int memberLine, ValueParameter& member, int depth);
  void resolveAt(int lineIndex, ValueParameter& record, int depth);

  const ListingQueries& q_;
  const QStringList& lines_;
  const ReadLimits limits_;
  int problems_ = 0;
  long steps_ = 0;
  long records_ = 0;
};

// Member addresses of every top-level structure record.
void GetAddress(QList<PathParameter>& groups);
void GetStructAddress(ValueParameter& record, const QString& base);
int GetMaxAlign(const ValueParameter& record);

// The whole reading of an image: objdump listing, ELF walk, records.
struct ReadResult {
  QList<PathParameter> groups;
  QString failure;  // empty when everything was read as expected
};
// The DWARF listing of `objdump --dwarf=info`; *warnings gets what objdump printed on its error
// output.
QByteArray GetDebugInfo(const QString& imagePath, QString& failure, QByteArray* warnings = nullptr);
ReadResult readImage(const SymbolLists& symbols, const QString& imagePath,
                     const std::function<void(const QString&)>& progress = {});

}  // namespace tarnvel::elf
