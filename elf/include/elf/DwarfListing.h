// The DWARF listing: the non-empty lines of `objdump --dwarf=info`, trailing blanks removed, and
// the few line shapes the type reader relies on.
//
//   header line          " <1><2d>: Abbrev Number: 3 (DW_TAG_structure_type)"  (depth 1, offset 2d)
//   end-of-children line " <2><5e>: Abbrev Number: 0"
//   attribute line       "    <2e>   DW_AT_byte_size   : 8"
//   type reference       "<0x4d>"
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

namespace tarnvel::elf {

QStringList parseListing(const QByteArray& output);

namespace line {
// Every depth marker on the line ("<" decimal digits ">" followed directly by the "<" of an
// offset, as in " <12><2d>:"), as their digits in order, separated by commas.
QString depthMarkers(const QString& l);
// The depth of the first depth marker, or -1.
int firstDepth(const QString& l);
// The first parenthesised text ("DW_TAG_member"), or a null string.
QString tag(const QString& l);
// The text after the last colon, blanks removed.
QString value(const QString& l);
// The digits of the first "<0x...>" reference, or a null string.
QString reference(const QString& l);
// The offset of an entry header ("<d><offset>" at the start of the line), or a null string.
QString headerOffset(const QString& l);
// Whether the line is a name line of `name`: the first ": " + name on it is followed by the
// name alone.
bool isNameLine(const QString& l, const QString& name);
// An attribute value as a number: decimal, or hexadecimal with 0x. False when it is neither.
bool number(const QString& text, qint64& out);
}  // namespace line

// The four lookups the type reader makes in the listing.
class ListingQueries {
 public:
  virtual ~ListingQueries() = default;
  virtual const QStringList& lines() const = 0;
  // The header line of the entry with this offset (hexadecimal digits), or -1.
  virtual int headerLine(const QString& offset) const = 0;
  // The variable's name line: the first name line right after a DW_TAG_variable line, else the
  // last name line, else -1. Names hold no blank (readelf's columns are split at blanks).
  virtual int nameLine(const QString& name) const = 0;
  // End (exclusive) of the own lines of the entry at `line`: the next line with a depth marker.
  virtual int ownEnd(int line) const = 0;
  // End (exclusive) of the subtree range of the header at `line`: the next line with the same
  // depth markers; line + 1 (an empty range) when none follows.
  virtual int subtreeEnd(int line) const = 0;
};

// The listing indexed once, so every lookup is a table access instead of a scan from the top.
class IndexedListing : public ListingQueries {
 public:
  explicit IndexedListing(QStringList lines);
  const QStringList& lines() const override { return lines_; }
  int headerLine(const QString& offset) const override;
  int nameLine(const QString& name) const override;
  int ownEnd(int line) const override;
  int subtreeEnd(int line) const override;

 private:
  struct NameLines {
    int afterVariable = -1;
    int last = -1;
  };
  QStringList lines_;
  QHash<QString, int> headers_;
  QHash<QString, NameLines> names_;
  QVector<int> nextMarker_;
  QVector<int> nextSameMarkers_;
};

}  // namespace tarnvel::elf
