// The frame of every tool tab: the views on the left take the room, the
// control column keeps its own width on the right.
#pragma once

#include <QSizePolicy>

class QLayout;
class QWidget;

namespace tarnvel::widgets {

void layOutTab(QWidget* tab, QLayout* views, QLayout* column, QSizePolicy::Policy columnHeight);
void layOutTab(QWidget* tab, QWidget* views, QLayout* column, QSizePolicy::Policy columnHeight);

}  // namespace tarnvel::widgets