// The model's bound of a workload, shared by the probe library benchmarks:
// the slower of
//   wire:    the fewest SWD transactions it needs at the clock, 46 cycles each
//            (block: one per word plus the final RDBUFF; isolated variable: TAR
//            write, DRW read and the RDBUFF collection of the posted read);
//   packets: the fewest packets it needs (block: read values per response;
//            sweep: TAR write + DRW read per request), in exchanges of up to
//            `packet count` packets, at the model's latency per exchange.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dapsim/SimProbe.h"

namespace dapbench {

constexpr double kCyclesPerTransaction = 46;

inline double exchangesSeconds(double packets, const dapsim::ProbeModel& m) {
  return std::ceil(packets / m.packetCount) * m.exchangeLatency;
}

struct Bound {
  double wire, packets;
  double seconds() const { return std::max(wire, packets); }
};

// Reading `bytes` (a multiple of 4) as one block.
inline Bound blockBound(size_t bytes, const dapsim::ProbeModel& m, uint32_t clockHz) {
  const double words = double(bytes / 4);
  const double perPacket = std::min<double>(255, (m.packetSize - 3) / 4);
  return {(words + 1) * kCyclesPerTransaction / clockHz, exchangesSeconds(std::ceil(words / perPacket), m)};
}

// One sweep of `n` isolated 4-byte variables.
inline Bound sweepBound(size_t n, const dapsim::ProbeModel& m, uint32_t clockHz) {
  const double perPacket = std::min<double>(127, (m.packetSize - 3) / 6);  // 255 transfers
  return {3.0 * double(n) * kCyclesPerTransaction / clockHz, exchangesSeconds(std::ceil(double(n) / perPacket), m)};
}

}  // namespace dapbench
