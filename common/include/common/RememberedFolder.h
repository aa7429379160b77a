// Where a file dialog starts. A dialog with its own key in "config.ini"
// starts at that key's path when it exists on disk, at the root folder when
// the stored path is gone, and, when the key is absent, at Path/default_path,
// which is written with the platform's default folder when absent too.
#pragma once

#include <QString>

namespace tarnvel::common {

QString rememberedFolder(const QString& key);
// Stores the path the user chose under `key`.
void rememberFolder(const QString& key, const QString& path);

}  // namespace tarnvel::common