// Modelled throughput of the probe host library against the simulated probe:
// block reads of 64 KiB and sweeps of isolated 4-byte variables, for each
// probe model at 1 MHz and 10 MHz. Times come from the simulator's modelled
// timeline (wire time at the SWD clock, exchange latency, packets in flight),
// not the wall clock.
//
// Bound of a workload: dapsim/Bounds.h. For the sweeps it counts the packets
// of the whole run, with the next sweep's requests in flight beside the
// earlier ones'. Sweeps are measured two ways: one list read after another
// (readList, each sweep waits for the one before it: with a single packet per
// sweep it reaches 1 / packet count of the packet bound) and repeated with
// their requests in flight together (readListRepeated, what the global
// monitor samples with); `_repeated_vs_one_at_a_time` is the gain.
// Each figure is printed beside its bound; one above its bound fails the
// program. The plain strategy spends one round trip per variable. Where the
// wire is the limit (every strategy needs the same three transactions per
// variable), no batching can beat it, so the 5x goal applies where it is
// latency-bound.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "../tests/CoreStack.h"
#include "../tests/SimTransport.h"
#include "dap/CortexM.h"
#include "dap/Probe.h"
#include "dapsim/BenchReport.h"
#include "dapsim/Bounds.h"
#include "dapsim/SimProbe.h"

using namespace tarnvel;

namespace {

constexpr uint32_t kRam = 0x20000000;

struct Rig {
  Rig(const dapsim::ProbeModel& model, uint32_t clockHz)
      : sim(model),
        stack(std::make_shared<dap::Probe>("sim", "sim",
                                           [this] { return std::make_unique<tarnvel::dap::test::SimTransport>(sim); }),
              clockHz, false),
        core(stack.core) {}
  dapsim::SimProbe sim;
  tarnvel::dap::test::CoreStack stack;
  std::unique_ptr<dap::CortexM>& core;
};

using tarnvel::dapsim::bench::print;

bool reportBound(const std::string& name, double value, double bound, const char* unit) {
  return dapsim::bench::reportBound("bench_dap", name, value, bound, unit);
}

}  // namespace

int main() {
  bool goalsMet = true, boundsHold = true;
  for (const dapsim::ProbeModel& model :
       {dapsim::ProbeModel::fullSpeedHid(), dapsim::ProbeModel::highSpeedBulk()}) {
    for (uint32_t clock : {1000000u, 10000000u}) {
      const std::string prefix = "dap_" + model.name + "_" + std::to_string(clock / 1000000) + "MHz_";
      const double transaction = dapsim::ProbeModel::transactionSeconds(clock);
      Rig rig(model, clock);

      // Block read of 64 KiB.
      {
        const size_t bytes = 64 * 1024;
        std::vector<uint8_t> buffer(bytes);
        rig.sim.resetCounters();
        rig.core->read(kRam, buffer.data(), buffer.size());
        const double t = rig.sim.counters().modelledSeconds();
        const double bound = tarnvel::dapsim::bench::blockBoundSeconds(bytes, model, clock);
        print(prefix + "block64k_throughput", bytes / 1024.0 / t, "KB/s");
        boundsHold &= reportBound(prefix + "block64k", bytes / 1024.0 / t, bytes / 1024.0 / bound, "KB/s");
        goalsMet &= bound / t >= 0.8;
      }

      // Sweeps of isolated 4-byte variables (256 bytes apart: never merged).
      for (size_t n : {1u, 10u, 100u}) {
        std::vector<dap::ReadItem> items;
        for (size_t i = 0; i < n; ++i) items.push_back({uint32_t(kRam + 256 * i), 4});
        const int sweeps = 50;
        rig.core->readList(items);  // CSW settles once
        rig.sim.resetCounters();
        for (int s = 0; s < sweeps; ++s) rig.core->readList(items);
        const double t = rig.sim.counters().modelledSeconds() / sweeps;

        rig.sim.resetCounters();
        for (int s = 0; s < sweeps; ++s) {
          for (const dap::ReadItem& item : items) rig.core->read(item.address, item.size);
        }
        const double plain = rig.sim.counters().modelledSeconds() / sweeps;

        struct Sweeps : dap::ListSweeps {
          int left;
          explicit Sweeps(int n) : left(n) {}
          bool more() override { return left-- > 0; }
          void done(const uint8_t*, size_t) override {}
        } repeated(sweeps);
        rig.sim.resetCounters();
        if (rig.core->readListRepeated(items, repeated) != size_t(sweeps)) {
          std::fprintf(stderr, "bench_dap: repeated sweeps ended early\n");
          boundsHold = false;
        }
        const double pipelined = rig.sim.counters().modelledSeconds() / sweeps;

        const double bound = tarnvel::dapsim::bench::sweepBoundSeconds(n, model, clock, sweeps);
        const std::string name = prefix + "sweep" + std::to_string(n);
        print(name + "_rate", 1 / t, "sweeps/s");
        print(name + "_plain_rate", 1 / plain, "sweeps/s");
        print(name + "_vs_plain", plain / t, "x");
        boundsHold &= reportBound(name, 1 / t, 1 / bound, "sweeps/s");
        print(name + "_repeated_rate", 1 / pipelined, "sweeps/s");
        print(name + "_repeated_vs_one_at_a_time", t / pipelined, "x");
        boundsHold &= reportBound(name + "_repeated", 1 / pipelined, 1 / bound, "sweeps/s");
        if (n == 10) {
          const bool latencyBound = 3.0 * transaction < model.exchangeLatency;
          goalsMet &= bound / t >= 0.8 && (!latencyBound || plain / t >= 5);
        }
      }
    }
  }
  std::printf("goals (>= 0.8 of bound for block and 10-variable sweeps, >= 5x plain where latency-bound): %s\n",
              goalsMet ? "met" : "not met");
  return boundsHold ? 0 : 1;
}
