/*
 * Chooses the dialog folders and line end at compile time: fixed Windows values, or Qt's home and
 * root paths elsewhere.
 */
#include "common/Platform.h"

#include <QDir>

namespace tarnvel::common::platform {

#ifdef Q_OS_WIN
QString defaultFolder() {
  return QStringLiteral("C:");
}
QString rootFolder() {
  return QStringLiteral("C:\\");
}
const char* lineEnd() {
  return "\r\n";
}
#else
QString defaultFolder() {
  return QDir::homePath();
}
QString rootFolder() {
  return QDir::rootPath();
}
const char* lineEnd() {
  return "\n";
}
#endif

}  // namespace tarnvel::common::platform
