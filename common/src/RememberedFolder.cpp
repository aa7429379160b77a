/*
 * Looks up and stores dialog start folders in the settings file.
 */
#include "common/RememberedFolder.h"

#include <QFileInfo>

#include "common/Platform.h"
#include "common/Settings.h"

namespace tarnvel::common {

QString rememberedFolder(const QString& key) {
  if (settings::contains(key)) {
    const QString stored = settings::value(key).toString();
    // A stored path that no longer exists gives the root folder instead. exists() is true for
    // files as well as folders.
    return QFileInfo::exists(stored) ? stored : platform::rootFolder();
  }
  return settings::valueOrWrite(QStringLiteral("Path/default_path"), platform::defaultFolder()).toString();
}

void rememberFolder(const QString& key, const QString& path) {
  settings::setValue(key, path);
}

}  // namespace tarnvel::common
