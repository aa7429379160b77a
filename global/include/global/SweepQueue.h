// The hand-over of sweeps from the sampling thread to the GUI thread: the
// tabs' bounded hand-over (widgets/HandOver.h) sized for the sampled variables.
#pragma once

#include <cstddef>

#include "global/MonitorData.h"
#include "widgets/HandOver.h"

namespace tarnvel::global {

class SweepQueue : public tarnvel::widgets::HandOver<Sweep> {
 public:
  using HandOver::HandOver;

  // A capacity that keeps about `values` variable samples pending for sweeps of `variables`.
  static size_t capacityFor(int variables, size_t values = 1 << 16);
};

}  // namespace tarnvel::global
