// Choosing a firmware image, as the global monitor tab runs it: the file chooser, the readelf
// enumeration, the type reader on its worker thread behind the progress notice, then the selection
// dialog, or the saved selection when the same image is chosen again. The tab wires its button
// "ELF文件" to ChooseAxf, "全局变量" to ShowVariable, and widget_close to its table.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "elf/DealFile.h"
#include "elf/Symbols.h"
#include "global/Variable.h"
#include "widgets/InfoWidget.h"

class QLineEdit;
class QWidget;

namespace tarnvel::global {

class ImageChooser : public QObject {
  Q_OBJECT
 public:
  // `tab` parents the notice, the dialog and the message boxes; `pathField` shows the chosen path.
  ImageChooser(QWidget* tab, QLineEdit* pathField);
  ~ImageChooser() override;

  QString romaddress = QStringLiteral("00000000");
  elf::SymbolLists Global_Variables;
  QList<QVariantList> DefaultVariables;

  Variable* dialog() const { return variable_; }
  widgets::Info* notice() const { return info_; }
  elf::DealFile* worker() const { return worker_; }

  // The open-file dialog (title, start folder, filter) -> chosen path or empty. Tests replace it.
  std::function<QString(QWidget*, const QString&, const QString&, const QString&)> openFile;

 signals:
  // Selection entries from the dialog, or the saved monitor rows.
  void widget_close(const QList<QVariantList>& entries);
  // The worker has finished and the dialog is built (or the saved selection applied).
  void finished();

 public slots:
  void ChooseAxf();
  void widget_info(const QString& name);
  void widget_show(const QList<tarnvel::elf::PathParameter>& groups);
  void ShowVariable();

 private:
  void retireWorker();
  bool fromCurrentWorker() const;

  QWidget* tab_;
  QLineEdit* pathField_;
  QPointer<widgets::Info> info_;
  elf::DealFile* worker_ = nullptr;
  Variable* variable_ = nullptr;
  QString enumerationFailure_;
};

}  // namespace tarnvel::global
