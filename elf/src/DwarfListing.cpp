/*
 * Turns objdump's DWARF text into a list of lines and answers the type reader's lookups on them.
 * parseListing splits and trims the raw output once. The line helpers each recognise one textual
 * shape: depth markers, tags, values, references, header offsets and name lines. IndexedListing
 * walks the lines once backwards to find the next marker lines, then once forwards to record
 * header offsets and candidate names. After that, each ListingQueries call is a hash or vector
 * access.
 */
#include "elf/DwarfListing.h"

#include <QList>
#include <cstring>

namespace tarnvel::elf {

static bool isTrailingBlank(QChar c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits on '\n' only; a trailing '\r' is stripped as a blank. Lines that end up empty are
// dropped, so indices count non-empty lines.
QStringList parseListing(const QByteArray& output) {
  QStringList lines;
  const char* data = output.constData();
  const int size = output.size();
  int start = 0;
  while (start < size) {
    const char* nl = static_cast<const char*>(memchr(data + start, '\n', size_t(size - start)));
    const int end = nl ? int(nl - data) : size;
    bool ascii = true;
    // Pure ASCII lines take the Latin-1 path, which needs no decoding.
    for (int i = start; i < end && ascii; ++i) ascii = (static_cast<unsigned char>(data[i]) & 0x80) == 0;
    QString text;
    if (ascii) {
      int stop = end;
      while (stop > start && isTrailingBlank(QLatin1Char(data[stop - 1]))) --stop;
      text = QString::fromLatin1(data + start, stop - start);
    } else {
      // fromUtf8 turns undecodable bytes into U+FFFD; they are dropped instead.
      text = QString::fromUtf8(data + start, end - start);
      text.remove(QChar::ReplacementCharacter);
      int stop = text.size();
      while (stop > 0 && isTrailingBlank(text[stop - 1])) --stop;
      text.truncate(stop);
    }
    // Blank or all-undecodable lines never enter the list, so no lookup can land on an empty line.
    if (!text.isEmpty()) lines.append(text);
    start = end + 1;
  }
  return lines;
}

namespace line {

static bool isDigit(QChar c) {
  return c >= '0' && c <= '9';
}

// A depth marker at i: "<", decimal digits, ">", directly followed by the "<" of the entry's
// offset. An attribute line's own offset ("<10>   DW_AT_name") is followed by blanks instead.
// Returns the position after the ">", or -1.
static int markerEnd(const QString& l, int i) {
  if (l[i] != '<') return -1;
  int j = i + 1;
  while (j < l.size() && isDigit(l[j])) ++j;
  // Nine digits at most, so every marker has a depth that an int holds.
  if (j == i + 1 || j - i - 1 > 9 || j + 1 >= l.size() || l[j] != '>' || l[j + 1] != '<') return -1;
  return j + 1;
}

QString depthMarkers(const QString& l) {
  QString markers;
  // A marker needs at least four characters ("<1><"), so the scan stops four before the end.
  for (int i = 0; i + 3 < l.size(); ++i) {
    const int end = markerEnd(l, i);
    if (end < 0) continue;
    if (!markers.isEmpty()) markers.append(',');
    markers.append(l.midRef(i + 1, end - i - 2));
    // Resumes at the offset's "<", so that offset is never taken for a marker itself.
    i = end - 1;
  }
  return markers;
}

int firstDepth(const QString& l) {
  for (int i = 0; i + 3 < l.size(); ++i) {
    const int end = markerEnd(l, i);
    if (end < 0) continue;
    bool ok = false;
    const int depth = l.midRef(i + 1, end - i - 2).toInt(&ok);
    return ok ? depth : -1;
  }
  return -1;
}

QString tag(const QString& l) {
  const int open = l.indexOf('(');
  if (open < 0) return QString();
  const int close = l.indexOf(')', open + 1);
  if (close < 0) return QString();
  return l.mid(open + 1, close - open - 1);
}

QString value(const QString& l) {
  const int colon = l.lastIndexOf(':');
  return colon < 0 ? QString() : l.mid(colon + 1).trimmed();
}

QString reference(const QString& l) {
  const int start = l.indexOf(QLatin1String("<0x"));
  if (start < 0) return QString();
  const int close = l.indexOf('>', start + 3);
  if (close < 0) return QString();
  QString digits = l.mid(start + 3, close - start - 3);
  // "<0x>" yields an empty but non-null string, so callers can tell an empty reference from none.
  if (digits.isNull()) digits = QLatin1String("");
  return digits;
}

QString headerOffset(const QString& l) {
  int i = 0;
  while (i < l.size() && l[i].isSpace()) ++i;
  // The header must start, after leading blanks, with a marker and at least four characters.
  if (i + 3 >= l.size()) return QString();
  i = markerEnd(l, i);
  if (i < 0) return QString();
  const int start = ++i;
  while (i < l.size() && ((l[i] >= '0' && l[i] <= '9') || (l[i] >= 'a' && l[i] <= 'f'))) ++i;
  if (i == start || i >= l.size() || l[i] != '>') return QString();
  return l.mid(start, i - start);
}

bool isNameLine(const QString& l, const QString& name) {
  const int at = l.indexOf(QLatin1String(": ") + name);
  // For name "fo" on "DW_AT_name : foo", ": fo" is found, but the rest "foo" differs, so it is
  // false.
  return at >= 0 && l.mid(at + 2).trimmed() == name;
}

bool number(const QString& text, qint64& out) {
  bool ok = false;
  // "0x1f" gives 31 and "-4" gives -4, but "1f" fails because only a 0x prefix selects base 16.
  if (text.startsWith(QLatin1String("0x")))
    out = text.mid(2).toLongLong(&ok, 16);
  else
    out = text.toLongLong(&ok, 10);
  return ok;
}

}  // namespace line

IndexedListing::IndexedListing(QStringList lines) : lines_(std::move(lines)) {
  const int n = lines_.size();
  nextMarker_.resize(n);
  nextSameMarkers_.resize(n);
  QHash<QString, int> nextWithMarkers;
  int next = n;
  for (int i = n - 1; i >= 0; --i) {
    nextMarker_[i] = next;
    const QString markers = line::depthMarkers(lines_[i]);
    if (!markers.isEmpty()) {
      nextSameMarkers_[i] = nextWithMarkers.value(markers, -1);
      // Overwriting keeps the nearest later line with these markers for the lines above it.
      nextWithMarkers.insert(markers, i);
      next = i;
    } else {
      nextSameMarkers_[i] = -1;
    }
  }
  for (int i = 0; i < n; ++i) {
    const QString& l = lines_[i];
    const QString offset = line::headerOffset(l);
    // With duplicate offsets, the first header line wins.
    if (!offset.isNull() && !headers_.contains(offset)) headers_.insert(offset, i);
    // Every ": " opens a candidate name: the rest of the line.
    // A symbol name holds no blank, so only a blank-free rest of the line can be one.
    QVector<int> colons;
    for (int at = l.indexOf(QLatin1String(": ")); at >= 0; at = l.indexOf(QLatin1String(": "), at + 1)) {
      colons.append(at);
      const QStringRef rest = l.midRef(at + 2).trimmed();
      // On "DW_AT_name : (indirect string, offset: 0x1a): counter", only the last candidate,
      // "counter", is blank-free and starts right after its ": ".
      if (rest.isEmpty() || rest.contains(' ') || !l.midRef(at + 2).startsWith(rest)) continue;
      // The name line rule takes the first ": " followed by the name.
      bool earlier = false;
      // isNameLine tests the first ": " followed by the text. If an earlier ": " is also followed
      // by it, this line fails that test, so it is skipped.
      for (int c : colons) {
        if (c == at) break;
        if (l.midRef(c + 2, rest.size()) == rest) earlier = true;
      }
      if (earlier) continue;
      const QString name = rest.toString();
      NameLines& found = names_[name];
      // A name reached twice on one line is recorded once.
      if (found.last == i) continue;
      found.last = i;
      // Only the first name line directly below a DW_TAG_variable line is kept.
      if (found.afterVariable < 0 && i > 0 && lines_[i - 1].contains(QLatin1String("DW_TAG_variable")))
        found.afterVariable = i;
    }
  }
}

int IndexedListing::headerLine(const QString& offset) const {
  return headers_.value(offset, -1);
}

int IndexedListing::nameLine(const QString& name) const {
  const auto it = names_.constFind(name);
  if (it == names_.constEnd()) return -1;
  return it->afterVariable >= 0 ? it->afterVariable : it->last;
}

int IndexedListing::ownEnd(int line) const {
  // A line outside the listing gets the listing's end.
  return nextMarker_.value(line, lines_.size());
}

int IndexedListing::subtreeEnd(int line) const {
  const int end = nextSameMarkers_.value(line, -1);
  // An entry with no later line of the same markers gets an empty range.
  return end < 0 ? line + 1 : end;
}

}  // namespace tarnvel::elf
