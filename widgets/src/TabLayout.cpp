/*
 * Puts a horizontal layout on the tab. The views get stretch 1 and so take all spare width, and
 * the column sits in a holder widget beside them.
 */
#include "widgets/TabLayout.h"

#include <QHBoxLayout>
#include <QWidget>

namespace tarnvel::widgets {

namespace {

void addColumn(QHBoxLayout* main, QLayout* column, QSizePolicy::Policy columnHeight) {
  auto* holder = new QWidget;
  holder->setLayout(column);
  // A layout has no size policy, hence the holder widget; a Fixed width keeps the column at its
  // size-hint width.
  holder->setSizePolicy(QSizePolicy::Fixed, columnHeight);
  main->addWidget(holder);
}

}  // namespace

void layOutTab(QWidget* tab, QLayout* views, QLayout* column, QSizePolicy::Policy columnHeight) {
  auto* main = new QHBoxLayout(tab);
  main->addLayout(views, 1);
  addColumn(main, column, columnHeight);
}

void layOutTab(QWidget* tab, QWidget* views, QLayout* column, QSizePolicy::Policy columnHeight) {
  auto* main = new QHBoxLayout(tab);
  main->addWidget(views, 1);
  addColumn(main, column, columnHeight);
}

}  // namespace tarnvel::widgets
