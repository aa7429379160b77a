#include "ManualPdf.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QRawFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QUrl>
#include <algorithm>

#include "PdfOutline.h"

namespace tarnvel::manual {
namespace {

const QString kFontFamily = QStringLiteral("Noto Sans CJK SC");
const QString kMonoFamily = QStringLiteral("Noto Sans Mono CJK SC");
constexpr qreal kCssDpi = 96.0;  // QTextDocument sizes pictures in 96-dpi pixels

struct Page {
  qreal width = 0;  // text body, device pixels
  qreal height = 0;
  qreal footer = 0;  // strip below the body that carries the page number
};

// Picture references (image fragments) in document order.
struct ImageRef {
  int position;
  int length;
  QString name;
};

QList<ImageRef> imageRefs(const QTextDocument& doc) {
  QList<ImageRef> refs;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (f.charFormat().isImageFormat())
        refs.append({f.position(), f.length(), f.charFormat().toImageFormat().name()});
    }
  return refs;
}

// Block properties this program sets, for the page breaks.
constexpr int kPictureBlock = QTextFormat::UserProperty + 1;  // a picture's paragraph
constexpr int kCaptionBlock = QTextFormat::UserProperty + 2;  // the caption under it

// Loads every picture from `dir`, fits it to the text width, centres its
// paragraph and sets its caption ("图 N　" and the picture's alternative text)
// under it; a picture that is missing becomes a line of text saying so.
void placeImages(QTextDocument& doc, const QString& dir, qreal widthCss, PdfResult& result) {
  const QList<ImageRef> refs = imageRefs(doc);
  int found = 0;
  for (const ImageRef& ref : refs) found += QImage(QDir(dir).filePath(ref.name)).isNull() ? 0 : 1;
  for (int i = refs.size() - 1; i >= 0; --i) {  // back to front: positions stay valid
    const ImageRef& ref = refs[i];
    QTextCursor c(&doc);
    c.setPosition(ref.position);
    c.setPosition(ref.position + ref.length, QTextCursor::KeepAnchor);
    const QString alt = c.charFormat().toImageFormat().property(QTextFormat::ImageAltText).toString();
    const QImage image(QDir(dir).filePath(ref.name));
    if (image.isNull()) {
      result.missingImages.prepend(ref.name);
      c.insertText(QStringLiteral("（缺少插图 %1）").arg(ref.name), QTextCharFormat());
      continue;
    }
    doc.addResource(QTextDocument::ImageResource, QUrl(ref.name), image);
    QTextImageFormat f;
    f.setName(ref.name);
    const qreal w = std::min<qreal>(widthCss, image.width());
    f.setWidth(w);
    f.setHeight(w * image.height() / image.width());
    c.insertImage(f);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    centred.setTopMargin(6);
    centred.setBottomMargin(0);
    centred.setProperty(kPictureBlock, true);
    c.mergeBlockFormat(centred);
    c.movePosition(QTextCursor::EndOfBlock);
    QTextBlockFormat caption;
    caption.setAlignment(Qt::AlignHCenter);
    caption.setTopMargin(3);
    caption.setBottomMargin(10);
    caption.setProperty(kCaptionBlock, true);
    QTextCharFormat captionChars;
    captionChars.setFontPointSize(9);
    captionChars.setForeground(QColor(0x44, 0x44, 0x44));
    c.insertBlock(caption, captionChars);
    c.insertText(QStringLiteral("图 %1　%2").arg(found).arg(alt.isEmpty() ? ref.name : alt));
    --found;
    ++result.images;
  }
}

bool isCode(const QTextBlock& b) { return b.isValid() && b.blockFormat().hasProperty(QTextFormat::BlockCodeFence); }

// Fonts: the CJK family for text; its monospaced sibling, smaller, for fenced
// code (on a light background) and inline code. Every run is set unshaped, so
// no ligature replaces letters ("fi" stays two characters in the text layer).
void styleDocument(QTextDocument& doc) {
  QFont body(kFontFamily);
  body.setPointSizeF(10.5);
  // Shaped runs may use glyph variants (ligatures among them) that the PDF's
  // text map does not list, so their characters would not come back out.
  body.setStyleStrategy(QFont::PreferNoShaping);
  doc.setDefaultFont(body);
  doc.setDocumentMargin(0);
  QTextCharFormat mono;
  mono.setFontFamily(kMonoFamily);
  mono.setFontFixedPitch(true);
  mono.setFontStyleStrategy(QFont::PreferNoShaping);
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (isCode(b)) {
      QTextCursor c(b);
      QTextBlockFormat f;
      f.setBackground(QColor(0xF2, 0xF3, 0xF5));
      f.setLeftMargin(0);
      f.setTopMargin(isCode(b.previous()) ? 0 : 4);
      f.setBottomMargin(isCode(b.next()) ? 0 : 8);
      f.setNonBreakableLines(true);
      c.mergeBlockFormat(f);
      c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      QTextCharFormat code = mono;
      code.setFontPointSize(8.5);
      c.mergeCharFormat(code);
      continue;
    }
    // Inline code (`...`): the importer marks it fixed pitch.
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().fontFixedPitch() || fragment.charFormat().isImageFormat()) continue;
      QTextCursor c(&doc);
      c.setPosition(fragment.position());
      c.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      QTextCharFormat code = mono;
      code.setFontPointSize(9.5);
      c.mergeCharFormat(code);
    }
  }
}

// Tables: thin collapsed borders, padded cells, a shaded header row.
void styleTables(QTextDocument& doc) {
  QList<QTextTable*> tables;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    QTextTable* table = QTextCursor(b).currentTable();
    if (table && !tables.contains(table)) tables.append(table);
  }
  for (QTextTable* table : tables) {
    QTextTableFormat f = table->format();
    f.setBorder(0.6);
    f.setBorderBrush(QColor(0x88, 0x88, 0x88));
    f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    f.setBorderCollapse(true);
    f.setCellSpacing(0);
    f.setCellPadding(3);
    f.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    f.setTopMargin(4);
    f.setBottomMargin(8);
    table->setFormat(f);
    for (int column = 0; column < table->columns(); ++column) {
      QTextTableCell cell = table->cellAt(0, column);
      QTextCharFormat header = cell.format();
      header.setBackground(QColor(0xE8, 0xEC, 0xF2));
      cell.setFormat(header);
    }
  }
}

// Every run unshaped (see styleDocument), whatever format it got later.
void unshapeAll(QTextDocument& doc) {
  QTextCursor all(&doc);
  all.select(QTextCursor::Document);
  QTextCharFormat f;
  f.setFontStyleStrategy(QFont::PreferNoShaping);
  all.mergeCharFormat(f);
}

struct Heading {
  int level;
  QString text;
  QTextBlock block;
};

QList<Heading> headings(const QTextDocument& doc, int maxLevel) {
  QList<Heading> list;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const int level = b.blockFormat().headingLevel();
    if (level >= 1 && level <= maxLevel) list.append({level, b.text(), b});
  }
  return list;
}

// Inserts the table of contents before the first chapter (after the title
// and the introduction): a heading "目录" and one line per chapter and
// section, the section number and the title each at a tab stop, so numbers
// and titles line up, and the page number at a right tab at the margin ("0"
// for now). Returns the blocks of the entries, in the order of `entries`.
QList<QTextBlock> insertContents(const QList<Heading>& entries, qreal width) {
  QList<QTextBlock> lines;
  if (entries.size() < 2) return lines;
  QTextCursor c(entries[1].block);
  c.movePosition(QTextCursor::PreviousBlock);
  c.movePosition(QTextCursor::EndOfBlock);
  QTextBlockFormat titleFormat;
  titleFormat.setTopMargin(24);
  titleFormat.setBottomMargin(12);
  titleFormat.setHeadingLevel(0);
  QTextCharFormat titleChars;
  titleChars.setFontPointSize(16);
  titleChars.setFontWeight(QFont::Bold);
  c.insertBlock(titleFormat, titleChars);
  c.insertText(QStringLiteral("目录"));
  const QRegularExpression numbered(QStringLiteral("^(\\d+(?:\\.\\d+)*)\\s+(.*)$"));
  constexpr qreal kNumber2 = 28, kTitle1 = 28, kTitle2 = 64;
  for (int i = 1; i < entries.size(); ++i) {
    const bool chapter = entries[i].level == 1;
    QTextBlockFormat f;
    f.setTabPositions({QTextOption::Tab(kNumber2, QTextOption::LeftTab), QTextOption::Tab(kTitle2, QTextOption::LeftTab),
                       QTextOption::Tab(width - 1, QTextOption::RightTab)});
    f.setTopMargin(chapter ? 6 : 1);
    f.setBottomMargin(1);
    QTextCharFormat chars;
    chars.setFontPointSize(chapter ? 11 : 10);
    chars.setFontWeight(chapter ? QFont::Bold : QFont::Normal);
    c.insertBlock(f, chars);
    const QRegularExpressionMatch m = numbered.match(entries[i].text);
    QString number = m.hasMatch() ? m.captured(1) : QString(), title = m.hasMatch() ? m.captured(2) : entries[i].text;
    // A chapter's number at the margin and its title at the first stop; a
    // section's number at the first stop and its title at the second.
    if (chapter) {
      QTextBlockFormat stops = f;
      stops.setTabPositions({QTextOption::Tab(kTitle1, QTextOption::LeftTab),
                             QTextOption::Tab(width - 1, QTextOption::RightTab)});
      c.setBlockFormat(stops);
      c.insertText(number + QLatin1Char('\t') + title + QLatin1Char('\t') + QLatin1Char('0'));
    } else {
      c.insertText(QLatin1Char('\t') + number + QLatin1Char('\t') + title + QLatin1Char('\t') + QLatin1Char('0'));
    }
    lines.append(c.block());
  }
  return lines;
}

void setPageNumber(const QTextBlock& line, int page) {
  QTextCursor c(line);
  c.movePosition(QTextCursor::EndOfBlock);
  const int tab = line.text().lastIndexOf(QLatin1Char('\t'));
  c.setPosition(line.position() + tab + 1, QTextCursor::KeepAnchor);
  c.insertText(QString::number(page));
}

// A place where a page may end: the top of a line, a picture, a table or a
// table row, in document coordinates.
struct Break {
  qreal y;
  bool allowed;  // false: keeps things together (a heading with what follows, a caption with its picture)
  bool forced;   // a chapter starts here
};

QRectF blockRect(const QTextDocument& doc, const QTextBlock& b) {
  return doc.documentLayout()->blockBoundingRect(b);
}

// The places a page may end at, in document order. Paragraphs break between
// lines but keep at least two lines on either side; headings stay with what
// follows them, captions with their pictures, a table's header row with its
// first row; tables break only between rows, so no row is split.
QList<Break> breakPlaces(const QTextDocument& doc) {
  QList<Break> places;
  bool keepNext = false;  // the item before asked to stay with the next one
  QTextFrame* root = doc.rootFrame();
  for (auto it = root->begin(); !it.atEnd(); ++it) {
    if (QTextFrame* frame = it.currentFrame()) {
      const QRectF box = doc.documentLayout()->frameBoundingRect(frame);
      places.append({box.top(), !keepNext, false});
      keepNext = false;
      if (auto* table = qobject_cast<QTextTable*>(frame)) {
        const qreal padding = table->format().cellPadding() + table->format().border();
        for (int row = 1; row < table->rows(); ++row) {
          qreal top = box.bottom();
          for (int column = 0; column < table->columns(); ++column)
            top = std::min(top, blockRect(doc, table->cellAt(row, column).firstCursorPosition().block()).top());
          places.append({top - padding * doc.documentLayout()->paintDevice()->logicalDpiY() / kCssDpi,
                         row > 1, false});
        }
      }
      continue;
    }
    const QTextBlock b = it.currentBlock();
    if (!b.isValid()) continue;
    const QRectF box = blockRect(doc, b);
    const QTextBlockFormat f = b.blockFormat();
    const int level = f.headingLevel();
    const bool forced = level == 1 && b.blockNumber() > 0;  // every chapter after the title starts a page
    const bool caption = f.property(kCaptionBlock).toBool();
    places.append({box.top(), !keepNext && !caption, forced});
    QTextLayout* layout = b.layout();
    const int lines = layout ? layout->lineCount() : 0;
    const bool code = isCode(b);
    for (int k = 1; k < lines; ++k) {
      const bool widowSafe = code || (k >= 2 && lines - k >= 2);
      places.append({layout->position().y() + layout->lineAt(k).y(), widowSafe && level == 0, false});
    }
    keepNext = level > 0 || f.property(kPictureBlock).toBool();
  }
  return places;
}

// The page tops: page i shows [tops[i], tops[i + 1]). Each page ends at the
// lowest allowed place that fits, or at a forced one; where nothing allowed
// fits, at the lowest place that does, so only an item taller than a page is
// ever cut.
QList<qreal> paginate(const QList<Break>& places, qreal end, qreal height) {
  QList<qreal> tops{0};
  qreal top = 0;
  for (;;) {
    const qreal limit = top + height;
    qreal next = -1, fallback = -1;
    for (const Break& b : places) {
      if (b.y <= top + 0.5) continue;
      if (b.y > limit + 0.01) break;
      if (b.forced) {
        next = b.y;
        break;
      }
      if (b.allowed) next = b.y;
      fallback = b.y;
    }
    if (next < 0 && end <= limit) break;
    if (next < 0) next = fallback > top ? fallback : limit;
    tops.append(next);
    top = next;
  }
  tops.append(std::max(end, top));
  return tops;
}

// The paragraph of the root frame that a page break at `y` cuts (its lines
// lie on both sides), or an invalid block.
QTextBlock blockAcross(const QTextDocument& doc, qreal y) {
  for (auto it = doc.rootFrame()->begin(); !it.atEnd(); ++it) {
    const QTextBlock b = it.currentBlock();
    if (!b.isValid()) continue;
    const QRectF box = blockRect(doc, b);
    if (box.top() < y - 0.5 && box.bottom() > y + 0.5) return b;
    if (box.top() > y) break;
  }
  return QTextBlock();
}

// Draws the lines of `block` that lie inside `page` (document coordinates),
// on the block's background where it has one.
void drawLines(QPainter& painter, const QTextDocument& doc, const QTextBlock& block, const QRectF& page) {
  const QRectF box = blockRect(doc, block);
  const QBrush background = block.blockFormat().background();
  if (background.style() != Qt::NoBrush) painter.fillRect(box.intersected(page), background);
  QTextLayout* layout = block.layout();
  // Lines are placed relative to the layout's position (in the root frame,
  // which starts at the document's origin: no document margin).
  const QPointF origin = layout->position();
  for (int k = 0; k < layout->lineCount(); ++k) {
    const QTextLine line = layout->lineAt(k);
    const qreal top = origin.y() + line.y();
    if (top < page.top() - 0.5 || top + line.height() > page.bottom() + 0.5) continue;
    line.draw(&painter, origin);
  }
}

int pageOf(const QList<qreal>& tops, qreal y) {
  for (int i = 0; i + 1 < tops.size(); ++i)
    if (y < tops[i + 1] - 0.01) return i;
  return std::max(0, int(tops.size()) - 2);
}

// For each radical whose glyph in `font` is also the glyph of a character of
// the text, that character: the text a reader copies out of the PDF.
QHash<uint, uint> sharedGlyphs(const QFont& font, const QString& text) {
  const QRawFont raw = QRawFont::fromFont(font);
  QHash<quint32, uint> byGlyph;
  for (const QChar ch : text) {
    if (ch.unicode() < 0x3000 || ch.isSurrogate()) continue;
    const auto glyphs = raw.glyphIndexesForString(QString(ch));
    if (glyphs.size() == 1 && glyphs[0] != 0) byGlyph.insert(glyphs[0], ch.unicode());
  }
  QHash<uint, uint> characters;
  for (uint code = 0x2E80; code <= 0x2FDF; ++code) {
    const auto glyphs = raw.glyphIndexesForString(QString(QChar(code)));
    if (glyphs.size() == 1 && byGlyph.contains(glyphs[0])) characters.insert(code, byGlyph.value(glyphs[0]));
  }
  return characters;
}

}  // namespace

PdfResult renderManual(const QString& markdown, const QString& imageDir, const QString& pdfPath) {
  PdfResult result;
  QPdfWriter writer(pdfPath);
  writer.setResolution(300);
  writer.setCreator(QStringLiteral("Tarnvel"));
  writer.setTitle(QStringLiteral("Tarnvel 用户手册"));
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 18, 20, 12),
                                   QPageLayout::Millimeter));
  const QRect paint = writer.pageLayout().paintRectPixels(writer.resolution());
  Page page;
  page.width = paint.width();
  page.footer = writer.resolution() * 0.5;  // half an inch
  page.height = paint.height() - page.footer;
  const qreal widthCss = page.width * kCssDpi / writer.logicalDpiX();

  QTextDocument doc;
  doc.documentLayout()->setPaintDevice(&writer);
  doc.setMarkdown(markdown);
  styleDocument(doc);
  styleTables(doc);
  placeImages(doc, imageDir, widthCss, result);
  const QList<Heading> entries = headings(doc, 2);
  const QList<QTextBlock> contents = insertContents(entries, widthCss);
  unshapeAll(doc);
  // One long page: the pages are cut from it at the places breakPlaces allows.
  doc.setTextWidth(page.width);
  auto layOut = [&] {
    doc.markContentsDirty(0, doc.characterCount());
    doc.documentLayout()->documentSize();  // the layout is lazy: finish it before asking for positions
    return paginate(breakPlaces(doc), doc.documentLayout()->documentSize().height(), page.height);
  };
  QList<qreal> tops = layOut();

  // The contents keep their line count when the numbers are written in, so
  // the pages stay as they are; checked below.
  QList<OutlineEntry> outline;
  const qreal marginTop = writer.pageLayout().margins(QPageLayout::Point).top();
  for (int i = 1; i < entries.size(); ++i) {
    const qreal top = blockRect(doc, entries[i].block).top();
    const int index = pageOf(tops, top);
    setPageNumber(contents[i - 1], index + 1);
    outline.append({entries[i].level, entries[i].text, index, marginTop + (top - tops[index]) * 72.0 / writer.resolution()});
  }
  const QList<qreal> again = layOut();
  if (again != tops) {
    result.error = QStringLiteral("contents: writing the page numbers in moved the pages");
    return result;
  }
  result.pages = int(tops.size()) - 1;

  QPainter painter;
  if (!painter.begin(&writer)) {
    result.error = QStringLiteral("cannot write %1").arg(pdfPath);
    return result;
  }
  QFont footerFont(kFontFamily);
  footerFont.setPointSizeF(9);
  for (int i = 0; i < result.pages; ++i) {
    if (i > 0) writer.newPage();
    painter.save();
    const QRectF body(0, tops[i], page.width, tops[i + 1] - tops[i]);
    painter.translate(0, -body.top());
    painter.setClipRect(body);
    // Only what lies on this page is drawn: a line of the page before or
    // after, hidden under the clip, would still be text in the PDF. The
    // layout skips the lines below the context's clip (a pixel short: a line
    // starting exactly at the page's end belongs to the next page), but of a
    // paragraph begun on the page before it draws the earlier lines too; so
    // such a paragraph's lines on this page are drawn here one by one, and
    // the layout draws from its end on.
    qreal from = body.top();
    if (const QTextBlock split = blockAcross(doc, body.top()); split.isValid()) {
      const QRectF box = blockRect(doc, split);
      from = std::min(box.bottom(), body.bottom());
      drawLines(painter, doc, split, body);
    }
    if (from < body.bottom() - 1) {
      QAbstractTextDocumentLayout::PaintContext context;
      context.clip = QRectF(0, from + 1, page.width, body.bottom() - from - 2);
      doc.documentLayout()->draw(&painter, context);
    }
    painter.restore();
    painter.setFont(footerFont);
    painter.drawText(QRectF(0, page.height, page.width, page.footer), Qt::AlignCenter,
                     QStringLiteral("— %1 —").arg(i + 1));
  }
  painter.end();

  QString finishError;
  if (!finishPdf(pdfPath, outline, sharedGlyphs(doc.defaultFont(), doc.toPlainText()), &finishError)) {
    result.error = finishError;
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace tarnvel::manual
