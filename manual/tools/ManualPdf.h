// Lays out the user manual (Markdown) on A4 pages and prints it to PDF with a
// table of contents, page numbers and a PDF outline.
#pragma once

#include <QString>
#include <QStringList>

namespace tarnvel::manual {

struct PdfResult {
  bool ok = false;
  QString error;
  int pages = 0;
  int images = 0;             // pictures placed in the document
  QStringList missingImages;  // referenced but not found in the image folder
};

// Renders `markdown` to `pdfPath`. Pictures are looked up by name in
// `imageDir`; a missing one is replaced by a line saying so. Level-1 headings
// start a new page; the table of contents (levels 1 and 2) follows the first
// heading, the document's title.
PdfResult renderManual(const QString& markdown, const QString& imageDir, const QString& pdfPath);

}  // namespace tarnvel::manual
