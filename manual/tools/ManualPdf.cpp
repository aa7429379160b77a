#include "ManualPdf.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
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

// Loads every picture from `dir`, fits it to the text width and centres its
// paragraph; a picture that is missing becomes a line of text saying so.
void placeImages(QTextDocument& doc, const QString& dir, qreal widthCss, PdfResult& result) {
  const QList<ImageRef> refs = imageRefs(doc);
  for (int i = refs.size() - 1; i >= 0; --i) {  // back to front: positions stay valid
    const ImageRef& ref = refs[i];
    QTextCursor c(&doc);
    c.setPosition(ref.position);
    c.setPosition(ref.position + ref.length, QTextCursor::KeepAnchor);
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
    c.mergeBlockFormat(centred);
    ++result.images;
  }
}

// Fonts: the CJK family for text, its monospaced sibling for code.
void styleDocument(QTextDocument& doc) {
  QFont body(kFontFamily);
  body.setPointSizeF(10.5);
  // Shaped runs may use glyph variants that the PDF's text map does not
  // list, so their characters would not come back out of the PDF.
  body.setStyleStrategy(QFont::PreferNoShaping);
  doc.setDefaultFont(body);
  doc.setDocumentMargin(0);
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (!b.blockFormat().nonBreakableLines()) continue;  // fenced code
    QTextCursor c(b);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat mono;
    mono.setFontFamily(kMonoFamily);
    mono.setFontPointSize(9);
    c.mergeCharFormat(mono);
  }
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

// Chapters (level-1 headings after the title) begin on a new page.
void breakBeforeChapters(QTextDocument& doc) {
  const QList<Heading> list = headings(doc, 1);
  for (int i = 1; i < list.size(); ++i) {
    QTextCursor c(list[i].block);
    QTextBlockFormat f;
    f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    c.mergeBlockFormat(f);
  }
}

// Inserts the table of contents after the title: a heading "目录" and one line
// per chapter and section with a right-aligned page number, "0" for now.
// Returns the blocks of the entries, in the order of `entries`.
QList<QTextBlock> insertContents(const QList<Heading>& entries, qreal width) {
  QList<QTextBlock> lines;
  if (entries.isEmpty()) return lines;
  QTextCursor c(entries.first().block);
  c.movePosition(QTextCursor::EndOfBlock);
  QTextBlockFormat titleFormat;
  titleFormat.setTopMargin(24);
  titleFormat.setBottomMargin(12);
  QTextCharFormat titleChars;
  titleChars.setFontPointSize(16);
  titleChars.setFontWeight(QFont::Bold);
  c.insertBlock(titleFormat, titleChars);
  c.insertText(QStringLiteral("目录"));
  for (int i = 1; i < entries.size(); ++i) {
    QTextBlockFormat f;
    f.setTabPositions({QTextOption::Tab(width, QTextOption::RightTab)});
    f.setLeftMargin(entries[i].level == 1 ? 0 : 24);
    f.setTopMargin(entries[i].level == 1 ? 6 : 0);
    QTextCharFormat chars;
    chars.setFontPointSize(entries[i].level == 1 ? 11 : 10);
    chars.setFontWeight(entries[i].level == 1 ? QFont::Bold : QFont::Normal);
    c.insertBlock(f, chars);
    c.insertText(entries[i].text + QLatin1Char('\t') + QLatin1Char('0'));
    lines.append(c.block());
  }
  return lines;
}

// Vertical position of a block's first line in the paginated document.
qreal blockTop(const QTextDocument& doc, const QTextBlock& block) {
  const QRectF r = doc.documentLayout()->blockBoundingRect(block);
  QTextLayout* layout = block.layout();
  if (layout && layout->lineCount() > 0) return r.top() + layout->lineAt(0).y();
  return r.top();
}

void setPageNumber(const QTextBlock& line, int page) {
  QTextCursor c(line);
  c.movePosition(QTextCursor::EndOfBlock);
  const int tab = line.text().lastIndexOf(QLatin1Char('\t'));
  c.setPosition(line.position() + tab + 1, QTextCursor::KeepAnchor);
  c.insertText(QString::number(page));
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

  QTextDocument doc;
  doc.documentLayout()->setPaintDevice(&writer);
  doc.setMarkdown(markdown);
  styleDocument(doc);
  placeImages(doc, imageDir, page.width * kCssDpi / writer.logicalDpiX(), result);
  breakBeforeChapters(doc);
  const QList<Heading> entries = headings(doc, 2);
  const QList<QTextBlock> contents = insertContents(entries, page.width * kCssDpi / writer.logicalDpiX());
  doc.setPageSize(QSizeF(page.width, page.height));
  doc.documentLayout()->documentSize();  // the layout is lazy: finish it before asking for positions

  // The contents come before every chapter and keep their line count, so
  // writing the numbers in does not move what they point at.
  QList<OutlineEntry> outline;
  for (int i = 1; i < entries.size(); ++i) {
    const qreal top = blockTop(doc, entries[i].block);
    const int index = int(top / page.height);
    setPageNumber(contents[i - 1], index + 1);
    const qreal marginTop = writer.pageLayout().margins(QPageLayout::Point).top();
    outline.append({entries[i].level, entries[i].text, index,
                    marginTop + (top - index * page.height) * 72.0 / writer.resolution()});
  }
  // Edits after pagination are laid out incrementally, which loses the page
  // breaks further down: lay the whole document out again, and check that
  // every chapter stayed on the page the contents give.
  doc.markContentsDirty(0, doc.characterCount());
  doc.documentLayout()->documentSize();
  for (const OutlineEntry& e : outline) {
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const Heading& h) { return h.text == e.title; });
    if (it != entries.end() && int(blockTop(doc, it->block) / page.height) != e.page) {
      result.error = QStringLiteral("contents: \"%1\" moved off page %2 to %3")
                         .arg(e.title)
                         .arg(e.page + 1)
                         .arg(int(blockTop(doc, it->block) / page.height) + 1);
      return result;
    }
  }
  result.pages = doc.pageCount();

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
    const QRectF body(0, i * page.height, page.width, page.height);
    painter.translate(0, -body.top());
    painter.setClipRect(body);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = body;
    doc.documentLayout()->draw(&painter, context);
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
