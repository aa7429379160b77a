/*
 * Lets a read-only line edit inside a combo box pass its presses to the box. The box receives a
 * copy of the press, with the position moved into its own coordinates. A left press also opens the
 * list if it is hidden, and the original event is consumed.
 */
#include "widgets/ComboPress.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>

namespace tarnvel {

bool forwardLineEditPress(QComboBox* box, QObject* watched, QEvent* event) {
  if (watched != box->lineEdit() || event->type() != QEvent::MouseButtonPress) return false;
  const auto* press = static_cast<QMouseEvent*>(event);
  QMouseEvent forwarded(QEvent::MouseButtonPress, box->lineEdit()->mapTo(box, press->pos()),
                        press->windowPos(), press->screenPos(), press->button(), press->buttons(),
                        press->modifiers());
  // Sent synchronously, so the box's own event filters handle the press before the popup opens.
  QCoreApplication::sendEvent(box, &forwarded);
  // An editable combo box opens its list only from the arrow.
  if (press->button() == Qt::LeftButton && !box->view()->isVisible()) box->showPopup();
  return true;
}

}  // namespace tarnvel
