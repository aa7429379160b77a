// The type reader and the enumeration on small hand-written tool outputs: the listing shapes and
// rules that the fixtures' compiler output does not reach, the member-address rule, the readelf
// filters, and the failures the user has to hear about.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "PlainListing.h"
#include "elf/TypeReader.h"

using namespace tarnvel::elf;
using tarnvel::elf::check::PlainListing;

namespace {

// Resolves variable `name` in a listing with both the indexed and the plain lookups; they must agree.
ValueParameter resolve(const QString& listing, const QString& name, int* problems = nullptr) {
  // Parses the listing once and gives both readers the default limits, since no limits are passed.
  // EXPECT failures do not stop the test, and the indexed side's result is returned.
  const QStringList lines = parseListing(listing.toUtf8());
  IndexedListing indexed(lines);
  PlainListing plain(lines);
  TypeReader a(indexed), b(plain);
  ValueParameter ra, rb;
  ra.name = rb.name = name;
  a.GetInfo(name, ra);
  b.GetInfo(name, rb);
  EXPECT_TRUE(ra == rb);
  EXPECT_EQ(a.problems(), b.problems());
  if (problems) *problems = a.problems();
  return ra;
}

// Compile-unit header placed before every hand-written listing, so the entries below sit inside a
// unit.
const char* kUnitHead =
    " <0><c>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"
    "    <12>   DW_AT_name        : a.c\n";

TEST(TypeReader, TypeReferenceFindsTheHeaderNotAnEarlierZeroSizeAttribute) {
  // objdump prints a zero-size attribute with the next entry's offset, before that entry's header.
  const QString listing = QString(kUnitHead) +
                          " <1><20>: Abbrev Number: 2 (DW_TAG_variable)\n"
                          "    <21>   DW_AT_name        : other\n"
                          "    <25>   DW_AT_type        : <0x30>\n"
                          "    <30>   DW_AT_declaration : 1\n"
                          " <1><30>: Abbrev Number: 3 (DW_TAG_base_type)\n"
                          "    <31>   DW_AT_byte_size   : 2\n"
                          "    <32>   DW_AT_name        : (indirect string, offset: 0x1a): short int\n"
                          " <1><36>: Abbrev Number: 2 (DW_TAG_variable)\n"
                          "    <37>   DW_AT_name        : counter\n"
                          "    <3b>   DW_AT_type        : <0x30>\n"
                          " <1><3f>: Abbrev Number: 0\n";
  // counter refers to <0x30>. The lookup must skip the DW_AT_declaration line that carries the
  // same offset and take the " <1><30>:" header, which yields "short int" and size 2.
  const ValueParameter r = resolve(listing, "counter");
  EXPECT_EQ(r.type, "short int");
  EXPECT_EQ(r.size, 2);
}

TEST(TypeReader, NameLineIsTheFirstColonBlankFollowedByTheNameAlone) {
  const QStringList lines = parseListing(QByteArray(kUnitHead) +
                                         " <1><20>: Abbrev Number: 2 (DW_TAG_constant)\n"
                                         "    <23>   DW_AT_name        : (indirect string, offset: 0x5): v\n"
                                         " <1><30>: Abbrev Number: 2 (DW_TAG_variable)\n"
                                         "    <31>   DW_AT_name        : v\n"
                                         " <1><40>: Abbrev Number: 2 (DW_TAG_member)\n"
                                         "    <41>   DW_AT_name        : v\n"
                                         "    <42>   DW_AT_const_value :  v\n"  // two blanks: no name line
                                         "    <43>   DW_AT_name        : v: v\n");  // ": v" followed by more
  IndexedListing indexed(lines);
  tarnvel::elf::check::PlainListing plain(lines);
  EXPECT_EQ(indexed.nameLine("v"), 5);
  EXPECT_EQ(plain.nameLine("v"), 5);
  // Without a DW_TAG_variable before any of them, the last name line.
  QStringList noVariable = lines;
  noVariable[4] = " <1><30>: Abbrev Number: 2 (DW_TAG_constant)";
  EXPECT_EQ(IndexedListing(noVariable).nameLine("v"), 7);
  EXPECT_EQ(tarnvel::elf::check::PlainListing(noVariable).nameLine("v"), 7);
}

// A symbol is matched to the variable entry at its own address: a local of the same name never, a
// file-static of each unit to its own entry, a name without any definition to its declaration.
TEST(NameMatching, EachSymbolToItsOwnDefinition) {
  UnitWalk walk;
  walk.unitPaths = QStringList{"a.c", "b.c"};
  // A negative address stands for an entry without one: hasAddress is false and the stored address
  // is clamped to 0.
  auto entry = [](const char* name, int unit, bool located, qint64 address) {
    UnitWalk::Named n{QByteArray(name), unit};
    n.variable = true;
    n.located = located;
    n.hasAddress = address >= 0;
    n.address = quint64(qMax<qint64>(address, 0));
    return n;
  };
  walk.entries = {entry("status", 0, true, -1),          // an automatic variable in a.c
                  entry("s_level", 0, true, 0x20000000),  // a.c's static
                  entry("status", 1, true, 0x20000004),   // the global, in b.c
                  entry("s_level", 1, true, 0x20000002),  // b.c's static
                  entry("ext", 0, false, -1),             // a declaration only
                  entry("ext", 1, true, 0x30000000),      // another object of that name
                  entry("gone", 1, true, -1)};            // only a local carries this name
  // Three parallel lists per symbol: names, sizes, and addresses as hex digits without a prefix.
  const SymbolLists symbols{{"status", "s_level", "s_level", "ext", "gone"},
                            {"12", "2", "1", "4", "4"},
                            {"20000004", "20000002", "20000000", "20000010", "20000020"}};
  // Pairs are (entry, symbol) in entry order. Symbol 0 (status at 20000004) goes to entry 2,
  // symbol 1 to b.c's entry 3, and symbol 2 to a.c's entry 1. Symbol 3 (ext at 20000010) matches
  // no address, so it falls back to the declaration, entry 4. Symbol 4 (gone) matches nothing.
  const std::vector<std::pair<int, int>> expected = {{1, 2}, {2, 0}, {3, 1}, {4, 3}};
  // Both the indexed and the plain matching must give exactly this list.
  for (const auto& matches : {matchNames(walk, symbols), check::plainMatchNames(walk, symbols)}) {
    std::vector<std::pair<int, int>> got;
    for (const Match& m : matches) got.push_back({m.entry, m.symbol});
    EXPECT_EQ(got, expected);
  }
}

// A variable's type read at its definition's entry: the definition's own type, or the type of the
// declaration it completes; an entry that the listing lacks is a loss.
TEST(TypeReader, TypeAtTheDefinitionEntry) {
  // At <0x40> the own type is char, size 1. At <0x30> the specification leads to <0x20>, whose
  // type is short int, size 2. <0x20> itself also gives short int. <0x99> has no entry, so the
  // result keeps an empty type and size 0 and one problem is counted.
  const QStringList lines = parseListing(QByteArray(kUnitHead) +
                                         " <1><20>: Abbrev Number: 2 (DW_TAG_variable)\n"
                                         "    <21>   DW_AT_name        : level\n"
                                         "    <25>   DW_AT_type        : <0x50>\n"
                                         "    <29>   DW_AT_declaration : 1\n"
                                         " <1><30>: Abbrev Number: 4 (DW_TAG_variable)\n"
                                         "    <31>   DW_AT_specification: <0x20>\n"
                                         "    <35>   DW_AT_location    : 5 byte block: 3 0 0 0 20 \t(DW_OP_addr: 20000000)\n"
                                         " <1><40>: Abbrev Number: 2 (DW_TAG_variable)\n"
                                         "    <41>   DW_AT_name        : level\n"
                                         "    <45>   DW_AT_type        : <0x58>\n"
                                         " <1><50>: Abbrev Number: 3 (DW_TAG_base_type)\n"
                                         "    <51>   DW_AT_byte_size   : 2\n"
                                         "    <52>   DW_AT_name        : short int\n"
                                         " <1><58>: Abbrev Number: 3 (DW_TAG_base_type)\n"
                                         "    <59>   DW_AT_byte_size   : 1\n"
                                         "    <5a>   DW_AT_name        : char\n");
  struct Case {
    quint64 offset;
    const char* type;
    int size;
    int problems;
  };
  const Case cases[] = {{0x40, "char", 1, 0}, {0x30, "short int", 2, 0}, {0x20, "short int", 2, 0}, {0x99, "", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // A fresh reader for each case keeps the problem count to that case alone.
    IndexedListing indexed(lines);
    TypeReader reader(indexed);
    ValueParameter r;
    reader.GetInfoAt(c.offset, r);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(reader.problems(), c.problems);
  }
}

// Each case lists the expected type text, byte size, kind (the Type field), dimensions (the Size
// field) and number of children for a variable whose type is the entry at <40>.
TEST(TypeReader, ListingShapesBeyondTheFixtures) {
  struct Case {
    const char* what;
    const char* entries;  // the entry at <40> is what the variable's type refers to
    const char* type;
    int size;
    const char* kind;
    QList<int> dims;
    int children;
  };
  // Sample values: the pointer cases expect size 4 although no entry gives a pointer size. The
  // upper bound 0x1869f is 99999, so the dimension is 100000, and byte size 0x10 gives 16.
  const Case cases[] = {
      {"pointer to an unspecified type",
       " <1><40>: Abbrev Number: 4 (DW_TAG_pointer_type)\n"
       "    <41>   DW_AT_type        : <0x48>\n"
       " <1><48>: Abbrev Number: 5 (DW_TAG_unspecified_type)\n"
       "    <49>   DW_AT_name        : decltype(nullptr)\n",
       "decltype(nullptr)*",
       4,
       "",
       {},
       0},
      {"array without an upper bound",
       " <1><40>: Abbrev Number: 4 (DW_TAG_array_type)\n"
       "    <41>   DW_AT_type        : <0x50>\n"
       " <2><45>: Abbrev Number: 5 (DW_TAG_subrange_type)\n"
       "    <46>   DW_AT_type        : <0x58>\n"
       " <2><4a>: Abbrev Number: 0\n"
       " <1><50>: Abbrev Number: 6 (DW_TAG_base_type)\n"
       "    <51>   DW_AT_byte_size   : 2\n"
       "    <52>   DW_AT_name        : short int\n"
       " <1><58>: Abbrev Number: 6 (DW_TAG_base_type)\n"
       "    <59>   DW_AT_byte_size   : 4\n"
       "    <5a>   DW_AT_name        : unsigned int\n",
       "short int",
       2,
       "Array",
       {},
       0},
      {"hexadecimal sizes and bounds",
       " <1><40>: Abbrev Number: 4 (DW_TAG_array_type)\n"
       "    <41>   DW_AT_type        : <0x50>\n"
       " <2><45>: Abbrev Number: 5 (DW_TAG_subrange_type)\n"
       "    <46>   DW_AT_upper_bound : 0x1869f\n"
       " <2><4a>: Abbrev Number: 0\n"
       " <1><50>: Abbrev Number: 6 (DW_TAG_base_type)\n"
       "    <51>   DW_AT_byte_size   : 0x10\n"
       "    <52>   DW_AT_name        : long double\n",
       "long double",
       16,
       "Array",
       {100000},
       0},
      {"structure at depth nine has its members at depth ten",
       " <9><40>: Abbrev Number: 4 (DW_TAG_structure_type)\n"
       "    <41>   DW_AT_byte_size   : 4\n"
       " <10><45>: Abbrev Number: 5 (DW_TAG_member)\n"
       "    <46>   DW_AT_name        : a\n"
       " <10><4a>: Abbrev Number: 0\n"
       " <9><4b>: Abbrev Number: 0\n",
       "",
       4,
       "Struct",
       {},
       1},
      {"type entry nested twelve deep, attribute offsets of decimal digits",
       " <12><40>: Abbrev Number: 6 (DW_TAG_base_type)\n"
       "    <41>   DW_AT_byte_size   : 2\n"
       "    <42>   DW_AT_name        : short int\n"
       " <12><48>: Abbrev Number: 0\n",
       "short int",
       2,
       "",
       {},
       0},
      {"union of a word and a narrow bit-field keeps its own size",
       " <1><40>: Abbrev Number: 4 (DW_TAG_union_type)\n"
       "    <41>   DW_AT_byte_size   : 4\n"
       " <2><45>: Abbrev Number: 5 (DW_TAG_member)\n"
       "    <46>   DW_AT_name        : low3\n"
       "    <47>   DW_AT_byte_size   : 1\n"
       "    <48>   DW_AT_bit_size    : 3\n"
       " <2><4a>: Abbrev Number: 0\n",
       "union",
       4,
       "",
       {},
       0},
      {"pointer to a const enumeration through a typedef",
       " <1><40>: Abbrev Number: 4 (DW_TAG_pointer_type)\n"
       "    <41>   DW_AT_type        : <0x48>\n"
       " <1><48>: Abbrev Number: 5 (DW_TAG_const_type)\n"
       "    <49>   DW_AT_type        : <0x50>\n"
       " <1><50>: Abbrev Number: 6 (DW_TAG_typedef)\n"
       "    <51>   DW_AT_name        : Mode\n"
       "    <52>   DW_AT_type        : <0x58>\n"
       " <1><58>: Abbrev Number: 7 (DW_TAG_enumeration_type)\n"
       "    <59>   DW_AT_byte_size   : 1\n",
       "enum const Mode*",
       4,
       "",
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case ends with the same variable v at <70> referring to <0x40>, followed by a null
    // entry.
    const QString listing = QString(kUnitHead) + c.entries +
                            " <1><70>: Abbrev Number: 2 (DW_TAG_variable)\n"
                            "    <71>   DW_AT_name        : v\n"
                            "    <75>   DW_AT_type        : <0x40>\n"
                            " <1><79>: Abbrev Number: 0\n";
    // Starting at -1 makes sure resolve actually wrote the count before it is checked against 0.
    int problems = -1;
    const ValueParameter r = resolve(listing, "v", &problems);
    EXPECT_EQ(r.type, QString::fromUtf8(c.type));
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.Type, QString::fromUtf8(c.kind));
    EXPECT_EQ(r.Size, c.dims);
    EXPECT_EQ(r.Children.size(), c.children);
    EXPECT_EQ(problems, 0);
  }
}

// A "marker" of more digits than any depth is no marker: the indexed and the plain lookups both
// read past it (found by fuzzing, where they disagreed).
TEST(TypeReader, OverlongDepthMarkerIsNoMarker) {
  const QString listing = QString(kUnitHead) +
                          " <1><40>: Abbrev Number: 6 (DW_TAG_base_type)\n"
                          "    <41>   DW_AT_byte_size   : 4\n"
                          "    <42>   DW_AT_name        : int\n"
                          " <1><70>: Abbrev Number: 2 (DW_TAG_variable)\n"
                          "    <71>   DW_AT_name        : v\n"
                          " <99999999999><74>: Abbrev Number: 3 (DW_TAG_base_type)\n"
                          "    <75>   DW_AT_type        : <0x40>\n";
  int problems = -1;
  const ValueParameter r = resolve(listing, "v", &problems);
  // Because the overlong marker line is not a header, v's entry continues past it, and the
  // DW_AT_type at <75> becomes v's own type, int.
  EXPECT_EQ(r.type, "int");
  EXPECT_EQ(problems, 0);
}

TEST(TypeReader, BrokenListingShapesAreCountedAndEndTheChain) {
  // Each listing below must add to the problem count; the chain ends where the listing breaks.
  const char* cases[] = {
      // a reference that no header carries
      " <1><40>: Abbrev Number: 4 (DW_TAG_typedef)\n"
      "    <41>   DW_AT_name        : T\n"
      "    <42>   DW_AT_type        : <0x99>\n",
      // a header without a tag, then a size that is not a number
      " <1><40>: Abbrev Number: 4\n"
      " <1><48>: Abbrev Number: 4 (DW_TAG_base_type)\n",
      // a typedef that names itself: the chain is cut, not followed for ever
      " <1><40>: Abbrev Number: 4 (DW_TAG_const_type)\n"
      "    <42>   DW_AT_type        : <0x40>\n",
      // a base type whose size is not a number
      " <1><40>: Abbrev Number: 4 (DW_TAG_base_type)\n"
      "    <41>   DW_AT_byte_size   : four\n",
  };
  for (const char* entries : cases) {
    SCOPED_TRACE(entries);
    const QString listing = QString(kUnitHead) + entries +
                            " <1><70>: Abbrev Number: 2 (DW_TAG_variable)\n"
                            "    <71>   DW_AT_name        : v\n"
                            "    <75>   DW_AT_type        : <0x40>\n";
    // The count starts at 0, so a positive value can only come from the reader.
    int problems = 0;
    resolve(listing, "v", &problems);
    EXPECT_GT(problems, 0);
  }
}

// Counts a result and all of its descendants, the variable itself included.
int countRecords(const ValueParameter& r) {
  int n = 1;
  for (const ValueParameter& c : r.Children) n += countRecords(c);
  return n;
}

TEST(TypeReader, AStructureNestedInItselfIsCutAtTheBounds) {
  // Three members of the structure's own type: followed literally, 3^64 records.
  const QString listing = QString(kUnitHead) +
                          " <1><40>: Abbrev Number: 4 (DW_TAG_structure_type)\n"
                          "    <41>   DW_AT_byte_size   : 12\n"
                          " <2><45>: Abbrev Number: 5 (DW_TAG_member)\n"
                          "    <46>   DW_AT_type        : <0x40>\n"
                          " <2><4a>: Abbrev Number: 5 (DW_TAG_member)\n"
                          "    <4b>   DW_AT_type        : <0x40>\n"
                          " <2><4f>: Abbrev Number: 5 (DW_TAG_member)\n"
                          "    <50>   DW_AT_type        : <0x40>\n"
                          " <2><54>: Abbrev Number: 0\n"
                          " <1><70>: Abbrev Number: 2 (DW_TAG_variable)\n"
                          "    <71>   DW_AT_name        : v\n"
                          "    <75>   DW_AT_type        : <0x40>\n";
  IndexedListing indexed(parseListing(listing.toUtf8()));
  // The check below allows 5001 records, one more than the third limit.
  TypeReader reader(indexed, ReadLimits{64, 1000000, 5000});
  ValueParameter r;
  reader.GetInfo("v", r);
  EXPECT_GT(reader.problems(), 0);
  EXPECT_LE(countRecords(r), 5001);
  // Even when cut short, the top record stays a structure.
  EXPECT_EQ(r.Type, "Struct");
}

// Members without a recorded offset follow the natural-alignment rule with its cap of 8.
ValueParameter member(const char* name, int size, const QString& kind = {}, QList<int> dims = {},
                      QList<ValueParameter> children = {}, qint64 offset = -1) {
  // The offset defaults to -1, which marks a member with no recorded offset.
  ValueParameter m;
  m.name = name;
  m.size = size;
  m.Type = kind;
  m.Size = dims;
  m.Children = children;
  m.offset = offset;
  return m;
}

// Flattens members depth-first into "name@address" strings, prefixing nested ones with the
// parent's name and a dot; an empty address leaves nothing after '@'.
QStringList addresses(const ValueParameter& r) {
  QStringList out;
  for (const ValueParameter& m : r.Children) {
    out << m.name + '@' + m.address;
    for (const QString& inner : addresses(m)) out << m.name + '.' + inner;
  }
  return out;
}

TEST(MemberAddresses, NaturalAlignmentRule) {
  const QString S = QStringLiteral("Struct"), A = QStringLiteral("Array");
  struct Case {
    const char* what;
    QList<ValueParameter> members;
    QStringList expected;
  };
  // Example for the first case: c ends at offset 5. n aligns to its largest member, 4, so it
  // starts at 8 (1008), and n.w follows n.s at 100c. In the second case the three shorts occupy 4
  // to 9, so s is at 0xa and w aligns up to 0xc.
  const Case cases[] = {
      {"int, char, nested structure at its largest member alignment",
       {member("i", 4), member("c", 1), member("n", 8, S, {}, {member("s", 2), member("w", 4)})},
       {"i@1000", "c@1004", "n@1008", "n.s@1008", "n.w@100c"}},
      {"after three shorts at offset 4: a short at 10, an int at 12",
       {member("h", 4), member("a", 2, A, {3}), member("s", 2), member("w", 4)},
       {"h@1000", "a@1004", "s@100a", "w@100c"}},
      {"after an array of structures: past all its elements",
       {member("k", 1), member("p", 4, S, {3}, {member("x", 2), member("y", 2)}), member("f", 1)},
       {"k@1000", "p@1002", "p.x@1002", "p.y@1004", "f@100e"}},
      {"a nested structure advances by its full byte size",
       {member("n", 8, S, {}, {member("a", 4), member("b", 1)}), member("z", 1)},
       {"n@1000", "n.a@1000", "n.b@1004", "z@1008"}},
      {"size 0: base address while the offset is 0, no address afterwards",
       {member("v", 0), member("c", 1), member("p", 0), member("d", 1)},
       {"v@1000", "c@1000", "p@", "d@1001"}},
      {"alignment capped at 8", {member("c", 1), member("q", 16)}, {"c@1000", "q@1008"}},
      {"recorded offsets win: packed members",
       {member("a", 1, {}, {}, {}, 0), member("b", 4, {}, {}, {}, 1), member("c", 2, {}, {}, {}, 5)},
       {"a@1000", "b@1001", "c@1005"}},
      {"a pointer to a structure has no alignment and no address",
       {member("c", 1), member("p", 4, S), member("d", 1)},
       {"c@1000", "p@", "d@1001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The members go under a root structure of size 0, with base 1000.
    ValueParameter r = member("r", 0, S, {}, c.members);
    GetStructAddress(r, "1000");
    EXPECT_EQ(addresses(r), c.expected);
  }
}

// Bit-fields of a 4-byte structure sit at the byte of their first bit, inside the structure,
// whether the listing gives that bit (DWARF 5) or the field's place in its storage unit (DWARF 4).
TEST(MemberAddresses, BitFieldsAtTheByteOfTheirFirstBit) {
  struct Field {
    const char* name;
    int bits, dataBitOffset;
  };
  // Bit positions are counted from the structure's start: c spans bits 8 to 19, so it sits at byte
  // 1. d starts at bit 24, so it sits at byte 3.
  const Field fields[] = {{"a", 4, 0}, {"b", 4, 4}, {"c", 12, 8}, {"d", 8, 24}};
  for (const bool dwarf5 : {true, false}) {
    SCOPED_TRACE(dwarf5 ? "DWARF 5" : "DWARF 4");
    QString entries = QString(kUnitHead) +
                      " <1><40>: Abbrev Number: 4 (DW_TAG_structure_type)\n"
                      "    <41>   DW_AT_byte_size   : 4\n";
    // Members start at 0x45, 0x4d, 0x55 and 0x5d. Their attributes use the next six offsets, and
    // the null entry at <65> closes the structure.
    int offset = 0x45;
    for (const Field& f : fields) {
      entries += QStringLiteral(" <2><%1>: Abbrev Number: 5 (DW_TAG_member)\n").arg(offset, 0, 16);
      entries += QStringLiteral("    <%1>   DW_AT_name        : %2\n").arg(offset + 1, 0, 16).arg(f.name);
      entries += QStringLiteral("    <%1>   DW_AT_type        : <0x60>\n").arg(offset + 2, 0, 16);
      if (!dwarf5) entries += QStringLiteral("    <%1>   DW_AT_byte_size   : 4\n").arg(offset + 3, 0, 16);
      entries += QStringLiteral("    <%1>   DW_AT_bit_size    : %2\n").arg(offset + 4, 0, 16).arg(f.bits);
      if (dwarf5) {
        entries += QStringLiteral("    <%1>   DW_AT_data_bit_offset: %2\n").arg(offset + 5, 0, 16).arg(f.dataBitOffset);
      } else {
        // DWARF 4 counts from the other end of the 32-bit unit: for c, 32 − 8 − 12 = 12.
        entries += QStringLiteral("    <%1>   DW_AT_bit_offset  : %2\n").arg(offset + 5, 0, 16).arg(32 - f.dataBitOffset - f.bits);
        entries += QStringLiteral("    <%1>   DW_AT_data_member_location: 0\n").arg(offset + 6, 0, 16);
      }
      offset += 8;
    }
    entries +=
        " <2><65>: Abbrev Number: 0\n"
        " <1><60>: Abbrev Number: 6 (DW_TAG_base_type)\n"
        "    <61>   DW_AT_byte_size   : 4\n"
        "    <62>   DW_AT_name        : unsigned int\n"
        " <1><70>: Abbrev Number: 2 (DW_TAG_variable)\n"
        "    <71>   DW_AT_name        : v\n"
        "    <75>   DW_AT_type        : <0x40>\n";
    int problems = -1;
    ValueParameter r = resolve(entries, "v", &problems);
    EXPECT_EQ(problems, 0);
    GetStructAddress(r, "1000");
    EXPECT_EQ(addresses(r), QStringList({"a@1000", "b@1000", "c@1001", "d@1003"}));
    // Every field must come out flagged as a bit-field, in both encodings.
    for (const ValueParameter& m : r.Children) EXPECT_TRUE(m.is_bitfield) << m.name.toStdString();
  }
}

TEST(Enumeration, SectionHeaderGivesTheCodeRegionAddress) {
  QString rom = "00000000";
  // The row ends in "\r\n", which must still parse; the Addr column supplies the value.
  const QString headers =
      "  [Nr] Name              Type            Addr     Off    Size   ES Flg Lk Inf Al\r\n"
      "  [ 1] ER_IROM1          PROGBITS        08000000 001000 000180 00  AX  0   0  4\r\n";
  EXPECT_TRUE(parseRomAddress(headers, rom));
  EXPECT_EQ(rom, "08000000");
  // Without an ER_IROM1 row, and with one after the last line feed, the earlier value stays.
  rom = "08004000";
  EXPECT_FALSE(parseRomAddress("  [ 1] .text PROGBITS 00000000 0\n  [ 2] ER_IROM1 PROGBITS 08000000", rom));
  EXPECT_EQ(rom, "08004000");
}

TEST(Enumeration, SymbolFilters) {
  // Beyond the kept rows, the expected lists drop the code-region object, the size-zero one, the
  // one at the passed ROM address, the function, the nameless row and the final row, which no line
  // feed ends. The duplicate name kept stays twice.
  const QString table =
      "Symbol table '.symtab' contains 9 entries:\n"
      "   Num:    Value  Size Type    Bind   Vis      Ndx Name\n"
      "     1: 20000000     4 OBJECT  GLOBAL DEFAULT    2 kept\n"
      "     2: 08000100    16 OBJECT  GLOBAL DEFAULT    1 in_code_region\n"
      "     3: 20000004     0 OBJECT  GLOBAL DEFAULT    3 size_zero\n"
      "     4: 08000000     4 OBJECT  GLOBAL DEFAULT    5 at_rom_address\n"
      "     5: 08000011    68 FUNC    GLOBAL DEFAULT    1 main\n"
      "     6: 20000008     4 OBJECT  LOCAL  DEFAULT    3 \n"
      "     7: 2000000c 70000 OBJECT  LOCAL  DEFAULT    3 kept_too\r\n"
      "     8: 20000010     4 OBJECT  LOCAL  DEFAULT    3 kept\n"
      "     9: 20000014     4 OBJECT  LOCAL  DEFAULT    3 after_last_line_feed";
  int rows = 0;
  const SymbolLists s = parseSymbols(table, "08000000", &rows);
  EXPECT_EQ(s.names, QStringList({"kept", "kept_too", "kept"}));
  EXPECT_EQ(s.sizes, QStringList({"4", "70000", "4"}));
  EXPECT_EQ(s.addresses, QStringList({"20000000", "2000000c", "20000010"}));
  EXPECT_EQ(rows, 8);  // seven-piece rows: the column titles and every named symbol
}

// Runs `body` with an empty command search path, so readelf and objdump cannot be found.
template <typename F>
void withoutTools(F body) {
  // The body runs with PATH set to an empty temporary directory. A failing ASSERT inside body
  // returns only from body, so PATH is still restored afterwards.
  QTemporaryDir empty;
  const QByteArray saved = qgetenv("PATH");
  qputenv("PATH", empty.path().toUtf8());
  body();
  qputenv("PATH", saved);
}

TEST(Failures, TheUserLearnsWhatWentWrong) {
  QTemporaryDir dir;
  const QString text = dir.filePath("notes.axf");
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a firmware image\n");
  f.close();
  QString rom = "08000000";

  // A text file passed off as an image: readelf fails, the message starts with the readelf failure
  // prefix, no symbols come back, and rom keeps its earlier value.
  const Enumeration notElf = enumerateSymbols(text, rom);
  EXPECT_TRUE(notElf.failure.startsWith("readelf运行失败：")) << notElf.failure.toStdString();
  EXPECT_TRUE(notElf.symbols.names.isEmpty());
  EXPECT_EQ(rom, "08000000");
  const ReadResult notElfRead = readImage({{"x"}, {"4"}, {"20000000"}}, text);
  EXPECT_EQ(notElfRead.failure, messages::notElf());
  EXPECT_TRUE(notElfRead.groups.isEmpty());

  // A path that does not exist reports the same not-ELF message.
  EXPECT_EQ(readImage({}, dir.filePath("missing.elf")).failure, messages::notElf());

  // The fixture without debug info still lists symbols, but reading it reports the missing debug
  // information.
  const Enumeration plain = enumerateSymbols(TARNVEL_FIXTURE_NODEBUG, rom);
  EXPECT_EQ(plain.failure, QString());
  EXPECT_FALSE(plain.symbols.names.isEmpty());
  EXPECT_EQ(readImage(plain.symbols, TARNVEL_FIXTURE_NODEBUG).failure, messages::noDebugInfo());

  {
    // An objdump whose listing does not have the expected shapes: a reference nothing carries.
    QTemporaryDir tools;
    QFile fake(tools.filePath("objdump"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // The fake script prints one variable whose type reference <0x999> matches no header.
    fake.write(
        "#!/bin/sh\n"
        "echo ' <1><20>: Abbrev Number: 2 (DW_TAG_variable)'\n"
        "echo '    <21>   DW_AT_name        : g_int'\n"
        "echo '    <25>   DW_AT_type        : <0x999>'\n");
    fake.close();
    // Owner read and execute are enough for the shell to run the script when it is found on PATH.
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray saved = qgetenv("PATH");
    // Prepending puts the fake first while every other tool still resolves; the ':' separator
    // follows the Unix convention.
    qputenv("PATH", tools.path().toUtf8() + ':' + saved);
    const ReadResult r = readImage({{"g_int"}, {"4"}, {"20000000"}}, TARNVEL_FIXTURE_DWARF5);
    // PATH is restored before any ASSERT can return early.
    qputenv("PATH", saved);
    EXPECT_EQ(r.failure, messages::listingShape());
    ASSERT_EQ(r.groups.size(), 1);
    // The variable is still reported, with an empty type, next to the listing-shape failure.
    EXPECT_EQ(r.groups[0].params[0].type, QString());
  }

  {
    // objdump lists everything but complains on its error output about a form it did not expect:
    // nothing is lost, so the read is complete.
    const QString real = QStandardPaths::findExecutable("objdump");
    ASSERT_FALSE(real.isEmpty());
    QTemporaryDir tools;
    QFile wrapper(tools.filePath("objdump"));
    ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
    // The wrapper runs the real objdump with all arguments, then writes one warning to its error
    // output.
    wrapper.write(("#!/bin/sh\n'" + real + "' \"$@\"\n"
                   "echo 'objdump: Warning: Unexpected form 16 encountered whilst finding abbreviation for type' >&2\n")
                      .toUtf8());
    wrapper.close();
    wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", tools.path().toUtf8() + ':' + saved);
    QString failure;
    QByteArray errors;
    // The third argument captures the error output, so the check below can see that the warning
    // actually arrived.
    GetDebugInfo(TARNVEL_FIXTURE_DWARF5, failure, &errors);
    const ReadResult r = readImage({{"g_int"}, {"4"}, {"20000000"}}, TARNVEL_FIXTURE_DWARF5);
    qputenv("PATH", saved);
    EXPECT_TRUE(errors.contains("Unexpected form 16"));
    EXPECT_EQ(r.failure, QString());
    ASSERT_EQ(r.groups.size(), 1);
    EXPECT_EQ(r.groups[0].params[0].type, "int");
  }

  withoutTools([&] {
    EXPECT_EQ(enumerateSymbols(TARNVEL_FIXTURE_DWARF5, rom).failure, messages::toolMissing("readelf"));
    // The ELF reader still finds the variables; without the listing they keep their defaults.
    const ReadResult r = readImage({{"g_sensor"}, {"20"}, {"2000006c"}}, TARNVEL_FIXTURE_DWARF5);
    EXPECT_EQ(r.failure, messages::toolMissing("objdump"));
    ASSERT_EQ(r.groups.size(), 1);
    EXPECT_EQ(r.groups[0].params[0].size, 0);
    EXPECT_EQ(r.groups[0].params[0].address, "2000006c");
  });
}

}  // namespace
