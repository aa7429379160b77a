/*
 * Declares the About dialog: a grid of three labels, the second filled by the caller.
 */
#pragma once

#include <QDialog>
#include <QGridLayout>
#include <QLabel>

namespace tarnvel::app {

class About : public QDialog {
  Q_OBJECT
 public:
  explicit About(QWidget* parent = nullptr);

  QGridLayout* main_layout;
  QLabel* label1;
  QLabel* label2;
  QLabel* label3;
};

}  // namespace tarnvel::app
