// The one text every export shows when saving fails: what failed (saving),
// which file (once), and why.
#pragma once

#include <QString>

namespace tarnvel::common {

// "保存失败：<path>: <reason>", the path in the platform's separators. The
// reason is the writer's own; one that already begins with the path (some
// libraries name the file in their messages) does not name it a second time.
QString saveFailureText(const QString& path, const QString& reason);

}  // namespace tarnvel::common