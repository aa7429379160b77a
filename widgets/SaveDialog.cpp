/*
 * Asks for a save path, starting in the folder remembered under key. A set replacement callback
 * takes the place of the Qt file dialog.
 */
#include "widgets/SaveDialog.h"

#include <QFileDialog>

#include "common/RememberedFolder.h"

namespace tarnvel {

QString askSavePath(QWidget* parent, const SaveDialog& replacement, const QString& key,
                    const QString& filter) {
  const QString start = rememberedFolder(key);
  const QString title = QStringLiteral("保存数据");
  return replacement ? replacement(title, start, filter)
                     : QFileDialog::getSaveFileName(parent, title, start, filter);
}

}  // namespace tarnvel
