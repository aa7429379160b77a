/*
 * Turns a text DWARF listing into trimmed lines and indexes them. The line helpers pick pieces out
 * of one line: "<d>" depth markers, a header offset, the text in parentheses, the value after the
 * last colon and a "<0x...>" reference. IndexedListing builds every index once in its constructor,
 * so later lookups of a header, a name line or the end of an entry need no scan.
 */
#include "global/DwarfListing.h"

#include <QList>

namespace tarnvel::global {

// Leading whitespace is kept, and lines that end up empty are dropped, so an index into the result
// counts only non-blank lines.
QStringList parseListing(const QByteArray& output) {
  QStringList lines;
  const QList<QByteArray> raw = output.split('\n');
  for (const QByteArray& bytes : raw) {
    // fromUtf8 would turn undecodable bytes into U+FFFD; they are dropped instead.
    QString text = QString::fromUtf8(bytes);
    text.remove(QChar::ReplacementCharacter);
    int end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                       text[end - 1] == '\n'))
      --end;
    if (end == 0) continue;
    text.truncate(end);
    lines.append(text);
  }
  return lines;
}

namespace line {

static bool isDigit(QChar c) { return c >= '0' && c <= '9'; }

// Joins the digit of every one-digit "<d>" in order: " <2><5a>: x" gives "2", since "<5a>" is not
// a one-digit marker; a line without markers gives an empty string.
QString depthMarkers(const QString& l) {
  QString digits;
  for (int i = 0; i + 2 < l.size(); ++i) {
    if (l[i] == '<' && isDigit(l[i + 1]) && l[i + 2] == '>') {
      digits.append(l[i + 1]);
      i += 2;
    }
  }
  return digits;
}

int firstDepth(const QString& l) {
  for (int i = 0; i + 2 < l.size(); ++i)
    if (l[i] == '<' && isDigit(l[i + 1]) && l[i + 2] == '>') return l[i + 1].digitValue();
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

// Null when no "<0x" has a closing '>', otherwise a non-null and possibly empty string, so callers
// can tell the two apart: "<0x1f4>" gives "1f4".
QString reference(const QString& l) {
  const int start = l.indexOf(QLatin1String("<0x"));
  if (start < 0) return QString();
  const int close = l.indexOf('>', start + 3);
  if (close < 0) return QString();
  QString digits = l.mid(start + 3, close - start - 3);
  if (digits.isNull()) digits = QLatin1String("");
  return digits;
}

// Only a line that starts, after spaces, with a depth marker and then "<", lower-case hex and ">"
// has an offset: "  <1><2d>: x" gives "2d", and upper-case hex gives null.
QString headerOffset(const QString& l) {
  int i = 0;
  while (i < l.size() && l[i].isSpace()) ++i;
  if (i + 3 > l.size() || l[i] != '<' || !isDigit(l[i + 1]) || l[i + 2] != '>') return QString();
  i += 3;
  if (i >= l.size() || l[i] != '<') return QString();
  const int start = ++i;
  while (i < l.size() && ((l[i] >= '0' && l[i] <= '9') || (l[i] >= 'a' && l[i] <= 'f'))) ++i;
  if (i == start || i >= l.size() || l[i] != '>') return QString();
  return l.mid(start, i - start);
}

// Uses the first ": " followed by the name, and holds only when the text after it is the name and
// nothing more.
bool isNameLine(const QString& l, const QString& name) {
  const int at = l.indexOf(QLatin1String(": ") + name);
  return at >= 0 && l.mid(at + 2).trimmed() == name;
}

bool number(const QString& text, qint64& out) {
  bool ok = false;
  if (text.startsWith(QLatin1String("0x")))
    out = text.mid(2).toLongLong(&ok, 16);
  else
    out = text.toLongLong(&ok, 10);
  return ok;
}

}  // namespace line

// The backward pass gives each line the next later line with markers (n if none) and gives each
// marker line the next later line with the same marker string (-1 if none).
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
      nextWithMarkers.insert(markers, i);
      next = i;
    } else {
      nextSameMarkers_[i] = -1;
    }
  }
  // The first line with a header offset keeps it, and each name records the last line it stands on
  // and the first line that directly follows one containing DW_TAG_variable.
  for (int i = 0; i < n; ++i) {
    const QString& l = lines_[i];
    const QString offset = line::headerOffset(l);
    if (!offset.isNull() && !headers_.contains(offset)) headers_.insert(offset, i);
    // Every ": " opens a candidate name: the rest of the line.
    for (int at = l.indexOf(QLatin1String(": ")); at >= 0; at = l.indexOf(QLatin1String(": "), at + 1)) {
      const QString name = l.mid(at + 2).trimmed();
      if (name.isEmpty() || !line::isNameLine(l, name)) continue;
      NameLines& found = names_[name];
      if (found.last == i) continue;
      found.last = i;
      if (found.afterVariable < 0 && i > 0 && lines_[i - 1].contains(QLatin1String("DW_TAG_variable")))
        found.afterVariable = i;
    }
  }
}

int IndexedListing::headerLine(const QString& offset) const { return headers_.value(offset, -1); }

// The line after a DW_TAG_variable line is preferred over the name's last line; -1 for an unknown
// name.
int IndexedListing::nameLine(const QString& name) const {
  const auto it = names_.constFind(name);
  if (it == names_.constEnd()) return -1;
  return it->afterVariable >= 0 ? it->afterVariable : it->last;
}

// Index of the next marker line, or the listing's size when there is none or `line` is out of
// range.
int IndexedListing::ownEnd(int line) const { return nextMarker_.value(line, lines_.size()); }

// The next line with the same markers, or just past `line` when there is none.
int IndexedListing::subtreeEnd(int line) const {
  const int end = nextSameMarkers_.value(line, -1);
  return end < 0 ? line + 1 : end;
}

}  // namespace tarnvel::global
