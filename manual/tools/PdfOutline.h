// Finishes a PDF that QPdfWriter wrote, by an incremental update appended to
// the file (new objects, a new catalog, a cross-reference section for them):
// - adds a document outline, the bookmarks a PDF viewer shows beside the pages;
// - mends the fonts' glyph-to-text maps. For a glyph that several characters
//   share, QPdfWriter maps it to the lowest of them; in CJK fonts that is a
//   Kangxi radical (U+2F64 for the glyph of 用), so the text would not copy or
//   search as written. `characters` gives the character to use instead. Works on files with a classic
//   cross-reference table
// and a flat page tree, as QPdfWriter writes them.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace tarnvel::manual {

struct OutlineEntry {
  int level;  // 1 or 2; a level-2 entry belongs to the level-1 entry before it
  QString title;
  int page;        // from 0
  qreal yFromTop;  // points from the top edge of the page
};

bool finishPdf(const QString& pdfPath, const QList<OutlineEntry>& entries,
               const QHash<uint, uint>& characters, QString* error);

}  // namespace tarnvel::manual
