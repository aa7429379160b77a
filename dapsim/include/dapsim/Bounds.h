// The model's bound of a workload, shared by the benchmarks of the probe
// library and of the tabs (ProbeModel::boundSeconds): the slower of
//   wire:    the fewest SWD transactions it needs at the clock, 46 cycles each
//            (block: one per word plus the final RDBUFF; isolated variable: TAR
//            write, DRW read and the RDBUFF collection of the posted read);
//   packets: the fewest packets it needs (block: read values per response;
//            sweep: TAR write + DRW read per request, 6 request bytes), at most
//            `packet count` of them answered per exchange latency.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dapsim/SimProbe.h"

namespace tarnvel::dapsim::bench {

// Reading `bytes` (a multiple of 4) as one block, in seconds.
inline double blockBoundSeconds(size_t bytes, const ProbeModel& m, uint32_t clockHz) {
  const double words = double(bytes / 4);
  const double perPacket = std::min<double>(255, (m.packetSize - 4) / 4);
  return m.boundSeconds(std::ceil(words / perPacket), (words + 1) * ProbeModel::transactionSeconds(clockHz));
}

// One sweep of `n` isolated 4-byte variables, in seconds, within a run of
// `sweeps` sweeps: the packets of the whole run count, the next sweep's
// requests in flight with the earlier ones' (up to the packet count), so a
// sweep costs its packets x the exchange latency / the packet count, or its
// wire time, whichever is larger.
inline double sweepBoundSeconds(size_t n, const ProbeModel& m, uint32_t clockHz, int sweeps) {
  const double perPacket = std::min<double>(127, (m.packetSize - 3) / 6);  // 255 transfers
  const double packets = sweeps * std::ceil(double(n) / perPacket);
  const double wire = sweeps * 3.0 * double(n) * ProbeModel::transactionSeconds(clockHz);
  return m.boundSeconds(packets, wire) / sweeps;
}

}  // namespace tarnvel::dapsim::bench
