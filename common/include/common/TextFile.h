// Text exports are written in the system's default text encoding, as the
// desktop's own editors expect them.
#pragma once

#include <QString>

namespace tarnvel {

// Writes `text` to `path`, replacing the file. Fails, with the reason in
// *error, when the file cannot be written or the encoding cannot represent a
// character of the text.
bool writeLocaleTextFile(const QString& path, const QString& text, QString* error);

}  // namespace tarnvel
