// The probe, clock and reset boxes of a probe tab. The probe box is refreshed
// only by a left-button press on it, and only when the number of probes
// changed; the press then goes on, so the list pops up refreshed.
#pragma once

#include <QLabel>
#include <QObject>

#include "probe/Connection.h"
#include "probe/CoreState.h"
#include "widgets/universal_module.h"

namespace probe {

class ProbeBox : public QObject {
  Q_OBJECT
 public:
  ProbeBox(universal_module::MyComboBox* box, Enumerator enumerate, QObject* parent = nullptr);

  void detect_daplink();
  bool eventFilter(QObject* watched, QEvent* event) override;

  universal_module::MyComboBox* box() const { return box_; }
  const Enumerator& enumerator() const { return enumerate_; }
  ProbeList daplinks;

 private:
  universal_module::MyComboBox* box_;
  Enumerator enumerate_;
};

// "SWD Clock:" box: the eleven clock texts, "1MHz" chosen.
universal_module::MyComboBox1* makeClockBox(QWidget* parent = nullptr);
// "复位方式:" box of the global monitor: "不复位" chosen.
universal_module::MyComboBox1* makeResetBox(QWidget* parent = nullptr);

// The core's state beside the connection: "内核：运行" and the like, red when
// the core does not run the firmware (halted, locked up, in reset); empty
// while no state is known (no connection).
class CoreStateLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CoreStateLabel(QWidget* parent = nullptr);
  CoreState state() const { return state_; }

 public slots:
  void showState(int state);  // a CoreState
  void clearState() { showState(int(CoreState::Unknown)); }

 private:
  CoreState state_ = CoreState::Unknown;
};

}  // namespace probe
