/*
 * Computes window, splash and About sizes from a screen size, and gives file-system helpers for
 * the log directories and help documents used at start-up.
 */
#include "app/Shell.h"

namespace tarnvel::app {

QRect mainWindowGeometry(const QSize& s) {
  // Integer division rounds down: a 1366x767 screen gives x 170, y 95 and a size of 1024x575.
  return QRect(s.width() / 8, s.height() / 8, s.width() * 3 / 4, s.height() * 3 / 4);
}

QSize splashBound(const QSize& s) {
  return QSize(s.width() * 3 / 4, s.height() * 3 / 4);
}

QSize aboutSize(const QSize& s) {
  return QSize(s.width() / 5, s.height() / 10);
}

QStringList logDirectories() {
  return {QStringLiteral("loginfo"), QStringLiteral("loginfo/Global"), QStringLiteral("loginfo/UART"),
          QStringLiteral("loginfo/SWD")};
}

QStringList ensureLogDirectories(const QDir& base) {
  QStringList failed;
  for (const QString& d : logDirectories()) {
    const QString path = base.filePath(d);
    if (QFileInfo(path).isDir()) continue;
    // mkdir makes a single level, so the parents must come first in the list. A failed parent
    // makes each of its children fail as well.
    if (!base.mkdir(d)) failed << path;
  }
  return failed;
}

QString findHelpDocument(const QDir& dir, const QString& name) {
  // Matching listed names exactly keeps the lookup case-sensitive even on a file system that is
  // not.
  const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QString& entry : entries)
    if (entry.compare(name, Qt::CaseSensitive) == 0) return dir.absoluteFilePath(entry);
  return QString();
}

}  // namespace tarnvel::app
