/*
 * Gets the export path from the file dialog or from a test's replacement, and reports the outcome
 * of the export as a "提示" notice.
 */
#include "widgets/SaveDialog.h"

#include <QFileDialog>

#include "common/RememberedFolder.h"
#include "common/SaveFailure.h"
#include "widgets/MessageBox.h"

namespace tarnvel::widgets {

QString askSavePath(QWidget* parent, const SaveDialog& replacement, const QString& key,
                    const QString& filter) {
  const QString start = common::rememberedFolder(key);
  const QString title = QStringLiteral("保存数据");
  // The replacement gets the same title, start folder and filter as the dialog would, and an empty
  // answer means cancel either way.
  return replacement ? replacement(title, start, filter)
                     : QFileDialog::getSaveFileName(parent, title, start, filter);
}

void showSaveResult(QWidget* parent, const QString& path, bool saved, const QString& reason) {
  if (saved)
    showNotice(parent, QMessageBox::Information, QStringLiteral("保存成功!"));
  else
    showNotice(parent, QMessageBox::Warning, common::saveFailureText(path, reason));
}

}  // namespace tarnvel::widgets
