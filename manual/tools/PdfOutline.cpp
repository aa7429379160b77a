/*
 * Appends an incremental update to a PDF that has already been written, adding a document outline
 * and repaired text maps without touching the original bytes, so every existing offset stays
 * valid. The trailer, catalog and page tree are found by regular expressions over the raw file.
 * The new objects are a replacement catalog that points at the outline, the outline root, one item
 * per OutlineEntry, and rewritten ToUnicode streams. They are followed by a cross-reference
 * section listing only these objects and a trailer whose /Prev links back to the earlier section.
 * The outline objects are numbered from the old /Size upward, and the file is replaced only once
 * the whole update has been built.
 */
#include "PdfOutline.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QVector>
#include <QtEndian>
#include <algorithm>

namespace tarnvel::manual {
namespace {

// QString::fromLatin1(QByteArray) stops at the first NUL byte; streams hold many.
QString latin1(const QByteArray& bytes) {
  // Passing the size keeps NUL bytes, so every index into the string equals the byte offset in the
  // file.
  return QString::fromLatin1(bytes.constData(), bytes.size());
}

// Returns the trimmed text between "N 0 obj" and the next "endobj", or empty. The leading anchor
// keeps number 12 from matching inside "112 0 obj".
QByteArray objectBody(const QByteArray& pdf, int number) {
  const QRegularExpression head(QStringLiteral("(?:^|\\s)%1 0 obj").arg(number));
  const QString text = latin1(pdf);
  // The newest definition wins in an updated file.
  QRegularExpressionMatchIterator it = head.globalMatch(text);
  int start = -1;
  while (it.hasNext()) start = it.next().capturedEnd();
  if (start < 0) return {};
  const int end = pdf.indexOf("endobj", start);
  return end < 0 ? QByteArray() : pdf.mid(start, end - start).trimmed();
}

// Returns the object number of the first "/key N 0 R", or -1 when it is absent. Only generation 0
// references are recognised.
int refIn(const QByteArray& dict, const char* key) {
  const QRegularExpression re(QStringLiteral("/%1\\s+(\\d+)\\s+0\\s+R").arg(QLatin1String(key)));
  const auto m = re.match(latin1(dict));
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Writes a UTF-16BE hex string after the byte-order mark, four digits per UTF-16 unit; for example
// "Ab" becomes <FEFF00410062>.
QByteArray pdfText(const QString& s) {
  QByteArray hex = "<FEFF";
  for (QChar ch : s) hex += QByteArray::number(ch.unicode(), 16).rightJustified(4, '0').toUpper();
  return hex + ">";
}

// Rewrites the glyph-to-text maps (ToUnicode) of the embedded fonts with
// `characters` (radical -> ideograph). Returns replacement objects by number.
QList<QPair<int, QByteArray>> toUnicodeRepairs(const QByteArray& pdf, const QHash<uint, uint>& characters) {
  QList<QPair<int, QByteArray>> repairs;
  QSet<int> seen;
  auto refs = QRegularExpression(QStringLiteral("/ToUnicode\\s+(\\d+)\\s+0\\s+R")).globalMatch(latin1(pdf));
  while (refs.hasNext()) {
    const int number = refs.next().captured(1).toInt();
    // A map shared by several fonts is rewritten only once.
    if (seen.contains(number)) continue;
    seen.insert(number);
    const QByteArray head = objectBody(pdf, number);
    // The stream's data is located by finding the object's body text in the file, and starts after
    // the newline that follows "stream".
    const int streamAt = pdf.indexOf(head) + head.indexOf("stream");
    const int dataAt = pdf.indexOf('\n', streamAt) + 1;
    const int endAt = pdf.indexOf("endstream", dataAt);
    if (head.isEmpty() || streamAt < 0 || dataAt <= 0 || endAt < 0) continue;
    QByteArray data = pdf.mid(dataAt, endAt - dataAt);
    // qUncompress expects a 4-byte big-endian size before the zlib data, here guessed as 16 times
    // the compressed length; an empty result skips this map.
    if (head.contains("/FlateDecode")) {
      QByteArray sized(4, '\0');
      qToBigEndian<quint32>(quint32(data.size() * 16), sized.data());
      data = qUncompress(sized + data);
      if (data.isEmpty()) continue;
    }
    bool changed = false;
    QList<QByteArray> lines = data.split('\n');
    for (QByteArray& line : lines) {
      // Source codes come first: two in a range line, one in a single-code line.
      const int sources = line.count('<') >= 3 ? 2 : 1;
      int at = 0;
      for (int k = 0; (at = line.indexOf('<', at)) >= 0; ++k, ++at) {
        // Only four-digit codes qualify, meaning the '>' sits five bytes after the '<'.
        if (k < sources || line.mid(at + 5, 1) != ">") continue;
        bool ok = false;
        const uint code = line.mid(at + 1, 4).toUInt(&ok, 16);
        if (!ok || !characters.contains(code)) continue;
        line.replace(at + 1, 4,
                     QByteArray::number(characters.value(code), 16).rightJustified(4, '0').toUpper());
        changed = true;
      }
    }
    if (!changed) continue;
    const QByteArray map = lines.join('\n');
    // The repaired map is written uncompressed under the same object number, so the newer
    // definition overrides the old one.
    repairs.append(
        {number, "<< /Length " + QByteArray::number(map.size()) + " >>\nstream\n" + map + "\nendstream"});
  }
  return repairs;
}

}  // namespace

// On failure, sets *error to "path: reason" and returns false; the file is left unchanged.
bool finishPdf(const QString& pdfPath, const QList<OutlineEntry>& entries,
               const QHash<uint, uint>& characters, QString* error) {
  auto fail = [&](const QString& why) {
    *error = QStringLiteral("%1: %2").arg(pdfPath, why);
    return false;
  };
  QFile in(pdfPath);
  if (!in.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read"));
  const QByteArray pdf = in.readAll();
  in.close();

  // The last occurrences are taken, which are those of the newest section if the file was already
  // updated.
  const int startxref = pdf.lastIndexOf("startxref");
  const int trailerAt = pdf.lastIndexOf("trailer");
  if (startxref < 0 || trailerAt < 0) return fail(QStringLiteral("no trailer"));
  // The offset after "startxref" becomes /Prev of the new trailer, chaining this section to the
  // old one.
  const qlonglong prevXref = pdf.mid(startxref + 9, 24).trimmed().split('\n').value(0).trimmed().toLongLong();
  const QByteArray trailer = pdf.mid(trailerAt, startxref - trailerAt);
  const int root = refIn(trailer, "Root");
  const int info = refIn(trailer, "Info");
  const auto sizeMatch = QRegularExpression(QStringLiteral("/Size\\s+(\\d+)")).match(latin1(trailer));
  if (root < 0 || !sizeMatch.hasMatch()) return fail(QStringLiteral("trailer without /Root or /Size"));
  const int size = sizeMatch.captured(1).toInt();

  const QByteArray catalog = objectBody(pdf, root);
  const int pagesRef = refIn(catalog, "Pages");
  const QByteArray pages = objectBody(pdf, pagesRef);
  // The pages are taken in order from the /Kids of the node that /Pages points to.
  const auto kids = QRegularExpression(QStringLiteral("/Kids\\s*\\[([^\\]]*)\\]")).match(latin1(pages));
  if (!catalog.startsWith("<<") || !kids.hasMatch())
    return fail(QStringLiteral("unexpected catalog or page tree [%1] [%2]")
                    .arg(QString::fromLatin1(catalog), latin1(pages)));
  QList<int> pageRefs;
  auto refs = QRegularExpression(QStringLiteral("(\\d+)\\s+0\\s+R")).globalMatch(kids.captured(1));
  while (refs.hasNext()) pageRefs.append(refs.next().captured(1).toInt());
  if (pageRefs.isEmpty()) return fail(QStringLiteral("no pages"));
  const auto box =
      QRegularExpression(QStringLiteral("/MediaBox\\s*\\[\\s*\\S+\\s+\\S+\\s+\\S+\\s+(\\S+)\\s*\\]"))
          .match(latin1(objectBody(pdf, pageRefs.first())));
  // The MediaBox's fourth number is the page's top edge, used to turn yFromTop into the PDF's
  // bottom-up y; 842 is the A4 height in points.
  const double pageHeight = box.hasMatch() ? box.captured(1).toDouble() : 842.0;

  // Object numbers: the outline root, then one per entry in order.
  const int outlineRoot = size;
  const int n = entries.size();
  auto num = [&](int i) { return outlineRoot + 1 + i; };
  QVector<int> parent(n, outlineRoot), prev(n, -1), next(n, -1), first(n, -1), last(n, -1), count(n, 0);
  int rootFirst = -1, rootLast = -1, lastTop = -1;
  for (int i = 0; i < n; ++i) {
    // Any entry deeper than level 1 becomes a child of the latest level-1 entry; one that comes
    // before every chapter stays at the top level.
    const bool child = entries[i].level > 1 && lastTop >= 0;
    if (child) {
      parent[i] = num(lastTop);
      if (last[lastTop] >= 0) {
        prev[i] = last[lastTop];
        // An entry's index is recovered from its object number: num(i) - outlineRoot - 1 == i.
        next[last[lastTop] - outlineRoot - 1] = num(i);
      } else {
        first[lastTop] = num(i);
      }
      last[lastTop] = num(i);
      ++count[lastTop];
    } else {
      if (rootLast >= 0) {
        prev[i] = rootLast;
        next[rootLast - outlineRoot - 1] = num(i);
      } else {
        rootFirst = num(i);
      }
      rootLast = num(i);
      lastTop = i;
    }
  }

  QByteArray update = "\n";
  QList<QPair<int, qlonglong>> offsets;
  auto object = [&](int number, const QByteArray& body) {
    // Offsets count from the file's start, meaning the original length plus the update built so
    // far.
    offsets.append({number, pdf.size() + update.size()});
    update += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  QByteArray newCatalog = catalog;
  // The insertion point 2 is just inside the leading "<<", which is checked when the catalog is
  // read.
  newCatalog.insert(2, " /Outlines " + QByteArray::number(outlineRoot) + " 0 R /PageMode /UseOutlines");
  object(root, newCatalog);
  QByteArray top = "<< /Type /Outlines";
  if (rootFirst >= 0)
    top += " /First " + QByteArray::number(rootFirst) + " 0 R /Last " + QByteArray::number(rootLast) + " 0 R";
  object(outlineRoot, top + " /Count " + QByteArray::number(n) + " >>");
  for (int i = 0; i < n; ++i) {
    // The page index is clamped, so an index past the last page points to the last page.
    const int page = pageRefs.value(qBound(0, entries[i].page, pageRefs.size() - 1));
    QByteArray d =
        "<< /Title " + pdfText(entries[i].title) + " /Parent " + QByteArray::number(parent[i]) + " 0 R";
    if (prev[i] >= 0) d += " /Prev " + QByteArray::number(prev[i]) + " 0 R";
    if (next[i] >= 0) d += " /Next " + QByteArray::number(next[i]) + " 0 R";
    if (first[i] >= 0)
      d += " /First " + QByteArray::number(first[i]) + " 0 R /Last " + QByteArray::number(last[i]) +
           " 0 R /Count -" + QByteArray::number(count[i]);
    d += " /Dest [" + QByteArray::number(page) + " 0 R /XYZ 0 " +
         QByteArray::number(pageHeight - entries[i].yFromTop, 'f', 1) + " null] >>";
    object(num(i), d);
  }

  for (const auto& [number, body] : toUnicodeRepairs(pdf, characters)) object(number, body);

  // Cross-reference section: one subsection per object written here.
  const qlonglong xrefAt = pdf.size() + update.size();
  // Sorting by object number lets each object take its own one-entry subsection, since the numbers
  // are not contiguous.
  std::sort(offsets.begin(), offsets.end());
  update += "xref\n0 1\n0000000000 65535 f \n";
  for (const auto& [number, offset] : offsets)
    update += QByteArray::number(number) + " 1\n" + QByteArray::number(offset).rightJustified(10, '0') +
              " 00000 n \n";
  // The new /Size is one above the highest outline number; repaired maps reuse lower numbers.
  update += "trailer\n<< /Size " + QByteArray::number(outlineRoot + n + 1) + " /Root " +
            QByteArray::number(root) + " 0 R";
  if (info >= 0) update += " /Info " + QByteArray::number(info) + " 0 R";
  update += " /Prev " + QByteArray::number(prevXref) + " >>\nstartxref\n" + QByteArray::number(xrefAt) +
            "\n%%EOF\n";

  // QSaveFile replaces the file only on commit, so any failed write leaves the original PDF in
  // place.
  QSaveFile out(pdfPath);
  if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size() || out.write(update) != update.size() ||
      !out.commit())
    return fail(QStringLiteral("cannot write"));
  return true;
}

}  // namespace tarnvel::manual
