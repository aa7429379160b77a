// What the simulated probe tells about an emulated core paced to real time:
// while the core keeps less than 95 % of real time, the probe's product string
// carries the share it keeps (the name the tool lists the probe by), and a log
// line says so when it falls behind, every tenth report while it stays
// behind, and when it keeps up again.
#pragma once

#include <string>
#include <utility>

#include "dapsim/SimProbe.h"

namespace tarnvel::dapsim {

class PaceReport {
 public:
  PaceReport(ProbeIdentity identity, double coreMhz) : identity_(std::move(identity)), mhz_(coreMhz) {}

  struct Update {
    ProbeIdentity identity;  // what the probe reports from now on
    std::string log;         // a line for the log, or empty
  };
  // One report of the share of real time kept (EmulatedCore::Options::onPace).
  Update update(double kept);

 private:
  ProbeIdentity identity_;
  double mhz_;
  bool behind_ = false;
  int quiet_ = 0;
};

}  // namespace tarnvel::dapsim
