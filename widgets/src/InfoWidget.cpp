/*
 * A frameless dialog with one red label; UpdateInfo replaces the label's whole text with the fixed
 * "提示:" prefix plus the new step.
 */
#include "widgets/InfoWidget.h"

#include <QHBoxLayout>

namespace tarnvel::widgets {

Info::Info(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setStyleSheet(QStringLiteral("color:red;"));
  auto* layout = new QHBoxLayout(this);
  label = new QLabel(QStringLiteral("提示:"), this);
  layout->addWidget(label);
}

void Info::UpdateInfo(const QString& text) {
  label->setText(QStringLiteral("提示:") + text);
}

}  // namespace tarnvel::widgets
