// Platform constants in one place. The tool was made for a Windows desktop,
// where file dialogs start at drive-letter paths and text files end lines with
// CR LF; other systems get their own equivalents.
#pragma once

#include <QString>

namespace tarnvel::common::platform {

// Default start folder of a file dialog: "C:" on Windows, the home folder elsewhere.
QString defaultFolder();
// Start folder when a remembered path no longer exists: "C:\" on Windows, "/" elsewhere.
QString rootFolder();
// Line end of the text files the tool writes: "\r\n" on Windows, "\n" elsewhere.
const char* lineEnd();

}  // namespace tarnvel::common::platform
