// A frameless progress notice in red: "提示:" followed by the current step.
#pragma once

#include <QDialog>
#include <QLabel>

namespace tarnvel::widgets {

class Info : public QDialog {
  Q_OBJECT
 public:
  explicit Info(QWidget* parent = nullptr);
  QLabel* label;
 public slots:
  void UpdateInfo(const QString& text);
};

}  // namespace tarnvel::widgets
