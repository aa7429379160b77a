/*
 * Turns the fraction of real time the emulated core keeps into a product-name suffix and log
 * lines. A value below 0.95 counts as late; log lines are rate-limited while behind and one more
 * is written on recovery.
 */
#include "dapsim/PaceReport.h"

#include <cstdio>

namespace tarnvel::dapsim {

PaceReport::Update PaceReport::update(double kept) {
  Update out{identity_, {}};
  const bool late = kept < 0.95;
  char text[96];
  if (late) {
    std::snprintf(text, sizeof text, " (core at %.2f of real time)", kept);
    out.identity.product += text;
    // A log line is written on the first late update, then again on every tenth consecutive late
    // one.
    if (!behind_ || ++quiet_ >= 10) {
      std::snprintf(text, sizeof text, "emulated core: behind real time, keeping %.2f of %.0f MHz", kept, mhz_);
      out.log = text;
      quiet_ = 0;
    }
  } else if (behind_) {
    std::snprintf(text, sizeof text, "emulated core: keeping real time again at %.0f MHz", mhz_);
    out.log = text;
  }
  behind_ = late;
  return out;
}

}  // namespace tarnvel::dapsim
