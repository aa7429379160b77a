// Text exports are written in the system's default text encoding, as the
// desktop's own editors expect them.
#pragma once

#include <QString>

namespace tarnvel::common {

enum class TextWriteFailure { Encoding, Io };

// Writes `text` to `path`, replacing the file atomically: the bytes go to a
// temporary file beside it, which replaces the target only once every byte is
// on disk, so a failed export leaves the earlier file as it was. A target
// that exists and is not a regular file (a device, a pipe) is written in
// place, with every write and the final flush checked. Fails, with the reason
// in *error (without the path: saveFailureText names it) and its kind in
// *kind, when the encoding cannot represent a character of the text or the
// file cannot be written whole.
bool writeLocaleTextFile(const QString& path, const QString& text, QString* error,
                         TextWriteFailure* kind = nullptr);

}  // namespace tarnvel::common