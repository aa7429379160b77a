#include "widgets/ComboPress.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace tarnvel::widgets {

bool forwardLineEditPress(QComboBox* box, QObject* watched, QEvent* event) {
  if (watched != box->lineEdit() || event->type() != QEvent::MouseButtonPress) return false;
  const auto* press = static_cast<QMouseEvent*>(event);
  // An editable combo box opens its list only from the arrow, so the press is
  // handed on as one on the arrow; the box then opens the list the usual way
  // (the release that ends this click does not pick an entry).
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.editable = true;
  const QPoint arrow =
      box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box).center();
  QMouseEvent forwarded(QEvent::MouseButtonPress, arrow, press->windowPos(), press->screenPos(),
                        press->button(), press->buttons(), press->modifiers());
  QCoreApplication::sendEvent(box, &forwarded);
  return true;
}

}  // namespace tarnvel::widgets