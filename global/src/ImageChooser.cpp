/*
 * Lets the user pick an image, lists its global symbols at once and then reads their types on an
 * elf::DealFile thread while a modal info box shows progress. When the thread reports, a new
 * Variable dialog is built from the groups; a selection saved for the same image is emitted
 * straight away instead of showing it. Only the current worker's reports are used, and a replaced
 * worker is disconnected and waited for before it is deleted.
 */
#include "global/ImageChooser.h"

#include <QFileDialog>
#include <QLineEdit>
#include <exception>

#include "common/RememberedFolder.h"
#include "common/Settings.h"
#include "widgets/InfoWidget.h"
#include "widgets/MessageBox.h"

namespace tarnvel::global {

using namespace tarnvel::widgets;

namespace {
const QString kElfPath = QStringLiteral("Path/elf_path");
const QString kDefaultVariables = QStringLiteral("Variables/default_variables");
const QString kTitle = QStringLiteral("提示");
}  // namespace

ImageChooser::ImageChooser(QWidget* tab, QLineEdit* pathField)
    : QObject(tab), tab_(tab), pathField_(pathField) {
  // Registered so that the worker's groups can travel through the queued connections.
  qRegisterMetaType<QList<elf::PathParameter>>("QList<tarnvel::elf::PathParameter>");
  openFile = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, start, filter);
  };
}

ImageChooser::~ImageChooser() {
  retireWorker();
}

void ImageChooser::retireWorker() {
  if (!worker_) return;
  // A replaced worker reports to nobody; it is waited for, as a thread must be before it goes.
  worker_->disconnect(this);
  worker_->wait();
  delete worker_;
  worker_ = nullptr;
}

void ImageChooser::ChooseAxf() {
  const QString start = common::rememberedFolder(kElfPath);
  const QString path =
      openFile(tab_, QStringLiteral("选择elf文件"), start, QStringLiteral("(*.axf | *.elf | *.out)"));
  if (path.isEmpty()) return;
  try {
    if (pathField_) pathField_->setText(path);
    // Cleared so that a new image never receives the previous image's selection.
    DefaultVariables.clear();
    // The saved selection is used only when the chosen path equals the start that rememberedFolder
    // gave.
    if (path == start) {
      // The image chosen last time: its saved selection is applied once the types are read.
      for (const QVariant& row : common::settings::value(kDefaultVariables).toList())
        DefaultVariables.append(row.toList());
    } else {
      common::settings::setValue(kElfPath, path);
    }

    // Reset first, so that a throwing enumeration leaves no stale symbols.
    Global_Variables = elf::SymbolLists();
    if (info_) info_->close();
    delete info_;
    info_ = new Info(tab_);
    info_->setModal(true);
    info_->show();
    info_->UpdateInfo(QStringLiteral("正在枚举全局变量"));

    const elf::Enumeration e = elf::enumerateSymbols(path, romaddress);
    enumerationFailure_ = e.failure;
    Global_Variables = e.symbols;

    // Any earlier worker is retired before the new one starts.
    retireWorker();
    worker_ = new elf::DealFile(Global_Variables, path);
    connect(worker_, &elf::DealFile::signal, this, &ImageChooser::widget_show, Qt::QueuedConnection);
    connect(worker_, &elf::DealFile::signal1, this, &ImageChooser::widget_info, Qt::QueuedConnection);
    worker_->start();
  } catch (const std::exception& failure) {
    if (info_) info_->close();
    showMessage(tab_, QMessageBox::Warning, kTitle, QString::fromLocal8Bit(failure.what()), QMessageBox::Ok,
                false);
  }
}

// Reports still queued from a replaced worker are dropped.
bool ImageChooser::fromCurrentWorker() const {
  // A call with no sender, made directly, is accepted.
  return !sender() || sender() == worker_;
}

void ImageChooser::widget_info(const QString& name) {
  if (!fromCurrentWorker()) return;
  if (info_) info_->UpdateInfo(QStringLiteral("正在解析") + name);
}

void ImageChooser::widget_show(const QList<elf::PathParameter>& groups) {
  if (!fromCurrentWorker()) return;
  if (info_) info_->close();
  QString failure = enumerationFailure_;
  if (worker_) {
    // Waited for, so that its failure text is read only once the thread has finished; an
    // enumeration failure takes precedence.
    worker_->wait();
    if (failure.isEmpty()) failure = worker_->failure();
  }

  auto* dialog = new Variable(tab_, {});
  dialog->setModal(true);
  connect(dialog, &Variable::my_signal, this, &ImageChooser::widget_close);
  dialog->parameters = groups;
  dialog->init_ui();
  // The previous dialog is replaced.
  delete variable_;
  variable_ = dialog;

  if (!failure.isEmpty()) {
    // The user first hears what went wrong; what could be read is still offered.
    showMessage(tab_, QMessageBox::Warning, kTitle, failure, QMessageBox::Ok, false);
  }
  if (DefaultVariables.isEmpty()) {
    // The dialog is left hidden only when reading failed and nothing was read.
    if (failure.isEmpty() || !groups.isEmpty()) variable_->show();
  } else {
    const QList<QVariantList> saved = DefaultVariables;
    emit widget_close(saved);
  }
  emit finished();
}

void ImageChooser::ShowVariable() {
  if (!pathField_ || pathField_->text().isEmpty()) {
    showMessage(tab_, QMessageBox::NoIcon, kTitle, QStringLiteral("请先选择elf文件"), QMessageBox::Ok, false);
    return;
  }
  // Before the first worker report there is no dialog, and nothing is shown.
  if (variable_) variable_->show();
}

}  // namespace tarnvel::global
