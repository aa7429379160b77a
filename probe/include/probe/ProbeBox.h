// The probe, clock and reset boxes of a probe tab. The probe box is refreshed
// only by a left-button press on it, and only when the number of probes
// changed; the press then goes on, so the list pops up refreshed.
#pragma once

#include <QObject>

#include "probe/Connection.h"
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

}  // namespace probe
