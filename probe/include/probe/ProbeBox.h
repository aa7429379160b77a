// The probe, clock and reset boxes of a probe tab. The probe box is refreshed
// only by a left-button press on it, and only when the number of probes
// changed; the press then goes on, so the list pops up refreshed.
//
// The probes are asked on a thread of their own (a probe may take its
// time-out to answer). The GUI thread waits for the answers a moment
// (kRefreshWait) and goes on without them when they take longer; the box then
// fills when they are in, the chosen entry kept. One enumeration at a time:
// presses while one runs wait for its result.
#pragma once

#include <QLabel>
#include <QObject>

#include <chrono>
#include <memory>

#include "probe/Connection.h"
#include "probe/CoreState.h"
#include "widgets/universal_module.h"

namespace tarnvel::probe {

class ProbeBox : public QObject {
  Q_OBJECT
 public:
  ProbeBox(widgets::universal_module::MyComboBox* box, Enumerator enumerate, QObject* parent = nullptr);

  static constexpr std::chrono::milliseconds kRefreshWait{150};

  void detect_daplink();
  bool eventFilter(QObject* watched, QEvent* event) override;
  // True while an enumeration started by detect_daplink() has not been applied.
  bool refreshing() const { return pending_ != nullptr; }
  // How long detect_daplink() waits for the answers on the calling thread.
  void setRefreshWait(std::chrono::milliseconds wait) { wait_ = wait; }

  widgets::universal_module::MyComboBox* box() const { return box_; }
  const Enumerator& enumerator() const { return enumerate_; }
  ProbeList daplinks;

 signals:
  // An enumeration's result has been applied (whether the box changed or not).
  void refreshed();

 private:
  struct Pending;
  void apply(const dap::ProbeList& probes);
  void finish(const std::shared_ptr<Pending>& pending);

  widgets::universal_module::MyComboBox* box_;
  Enumerator enumerate_;
  std::shared_ptr<Pending> pending_;
  std::chrono::milliseconds wait_ = kRefreshWait;
};

// "SWD Clock:" box: the eleven clock texts, "1MHz" chosen.
widgets::universal_module::MyComboBox1* makeClockBox(QWidget* parent = nullptr);
// "复位方式:" box of the global monitor: "不复位" chosen.
widgets::universal_module::MyComboBox1* makeResetBox(QWidget* parent = nullptr);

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

}  // namespace tarnvel::probe
