/*
 * Refreshes a probe combo box from a left-button press: the event filter installed in the
 * constructor calls detect_daplink(), which enumerates probes and refills both the box and
 * daplinks only when refreshProbes reports a changed count. The file also builds the clock and
 * reset boxes from their tables and shows the core state in a label, red when the core is stopped.
 */
#include "probe/ProbeBox.h"

#include <QLineEdit>
#include <QMouseEvent>

namespace probe {

ProbeBox::ProbeBox(universal_module::MyComboBox* box, Enumerator enumerate, QObject* parent)
    : QObject(parent), box_(box), enumerate_(std::move(enumerate)) {
  box_->installEventFilter(this);
}

void ProbeBox::detect_daplink() {
  dap::ProbeList probes;
  try {
    // With no enumerator the list is empty, so a box holding two entries counts as changed (0
    // against 2) and is emptied.
    probes = enumerate_ ? enumerate_() : dap::ProbeList{};
  } catch (const std::exception&) {
    // An enumeration that fails finds nothing; the count rule decides as usual.
  }
  // Only counts are compared, so swapping one probe for another leaves the box and daplinks as
  // they were.
  Refresh r = refreshProbes(probes, box_->count());
  if (!r.changed) return;
  box_->clear();
  for (const std::string& text : r.texts) box_->addItem(QString::fromStdString(text));
  if (box_->lineEdit()) box_->lineEdit()->setCursorPosition(0);
  daplinks = std::move(r.list);
}

bool ProbeBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->buttons() == Qt::LeftButton)
    detect_daplink();
  // The press is not consumed, so the list still pops up, already refilled.
  return QObject::eventFilter(watched, event);
}

universal_module::MyComboBox1* makeClockBox(QWidget* parent) {
  QStringList texts;
  for (const ClockChoice& c : clockTable()) texts << QString::fromUtf8(c.text);
  auto* box = new universal_module::MyComboBox1(texts, parent);
  box->setCurrentIndex(kDefaultClockIndex);
  return box;
}

universal_module::MyComboBox1* makeResetBox(QWidget* parent) {
  QStringList texts;
  for (const char* t : resetTexts()) texts << QString::fromUtf8(t);
  auto* box = new universal_module::MyComboBox1(texts, parent);
  box->setCurrentIndex(0);
  return box;
}

CoreStateLabel::CoreStateLabel(QWidget* parent) : QLabel(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CoreStateLabel::showState(int state) {
  state_ = CoreState(state);
  const bool stopped = state_ == CoreState::Halted || state_ == CoreState::LockedUp || state_ == CoreState::InReset;
  setStyleSheet(stopped ? QStringLiteral("color:red;") : QString());
  setText(QString::fromUtf8(coreStateText(state_)));
}

}  // namespace probe
