// The save dialog of the tabs' exports: titled "保存数据", starting at the
// remembered folder of the export's own config.ini key. Tests replace the
// dialog with a function that answers for the user.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace tarnvel::widgets {

// Gets the title, start path and filter; returns the chosen path, empty for cancel.
using SaveDialog = std::function<QString(const QString& title, const QString& start, const QString& filter)>;

// Asks for the path to save to; `replacement`, when set, answers instead of the dialog.
QString askSavePath(QWidget* parent, const SaveDialog& replacement, const QString& key,
                    const QString& filter);

// The outcome of an export at `path`: "保存成功!" (information), or, when
// `saved` is false, the save failure text of `reason` (warning).
void showSaveResult(QWidget* parent, const QString& path, bool saved, const QString& reason);

}  // namespace tarnvel::widgets