/*
 * Formats the save-failure message that the exports share.
 */
#include "common/SaveFailure.h"

#include <QDir>

namespace tarnvel::common {

QString saveFailureText(const QString& path, const QString& reason) {
  const QString shown = QDir::toNativeSeparators(path);
  QString why = reason.trimmed();
  // Strips each leading repeat of the path, whether in native or given separators, so "/a/old.xls:
  // /a/old.xls: x" leaves "x". An empty path strips nothing.
  for (const QString& named : {shown + QStringLiteral(": "), path + QStringLiteral(": ")}) {
    while (!path.isEmpty() && why.startsWith(named)) why.remove(0, named.size());
  }
  if (why.isEmpty()) why = QStringLiteral("unknown error");
  return QStringLiteral("保存失败：%1: %2").arg(shown, why);
}

}  // namespace tarnvel::common
