// Draining throughput of the SWD print's receive loop: the probe library
// against the simulated probe, with the print firmware printing continuously
// (the ring is refilled before every pass, as a firmware that is always ahead
// of the host keeps it). For each probe model at 1 MHz and 10 MHz, with a
// 1 KiB and a 16 KiB up buffer. Times are the simulator's modelled timeline
// (wire time at the SWD clock, exchange latency, packets in flight), not the
// wall clock.
//
// Bound for the bytes delivered, the slower of
//   wire:    one SWD transaction of 46 cycles per 32-bit word at the clock;
//   packets: the fewest DAP_TransferBlock responses that carry those words
//            ((packet size - 4) / 4 words each), in exchanges of up to
//            `packet count` packets, at the model's latency per exchange.
// Every pass costs at least three round trips (descriptor, data, write-back of
// the read offset), and a pass stops at the end of the data area, so a ring
// that is always full is drained in alternating long and short passes; the
// bytes and exchanges per pass are printed to show that overhead.
#include <cmath>
#include <cstdio>
#include <string>

#include "../tests/SimRig.h"
#include "PrintFirmware.h"
#include "swd/PrintControlBlock.h"
#include "swd/ReceiveLoop.h"

namespace {

void print(const std::string& name, double value, const char* unit) {
  std::printf("BENCH %s %.4g %s\n", name.c_str(), value, unit);
}

struct Result {
  double kbPerSecond, boundFraction, bytesPerPass, exchangesPerPass;
};

Result drain(const dapsim::ProbeModel& model, uint32_t clockHz, uint32_t upSize) {
  dapsim::SimProbe sim(model);
  swd::test::SimConnection connection(sim, clockHz);
  dap::TargetMemory* core = connection.connect();

  dapsim::PrintFirmware::Options options;
  options.upSize = upSize;
  dapsim::PrintFirmware firmware(dapsim::burstSource(5), options);
  firmware.install(sim.target());
  firmware.fill(sim.target());
  const uint32_t descriptor = swd::searchControlBlock(*core, swd::kDefaultSearchAddress).value_or(0);
  if (descriptor == 0) {
    std::fprintf(stderr, "bench_swd_drain: control block not found\n");
    return {0, 0, 0, 0};
  }

  swd::ReceiveLoop loop(core, descriptor);
  loop.pass(false, swd::DisplayMode::Data);
  sim.resetCounters();
  const uint64_t before = loop.bytesDrained();
  int failed = 0, passes = 0;
  while (sim.counters().modelledSeconds() < 2.0) {
    firmware.fill(sim.target());
    failed += loop.pass(false, swd::DisplayMode::Data).result != swd::ReceiveLoop::Result::Delivered;
    ++passes;
  }
  if (failed) std::fprintf(stderr, "bench_swd_drain: %d failed passes\n", failed);
  const double seconds = sim.counters().modelledSeconds();
  const double bytes = double(loop.bytesDrained() - before);

  const double words = std::ceil(bytes / 4);
  const double wire = words * 46.0 / clockHz;
  const double perPacket = std::floor((model.packetSize - 4) / 4.0);
  const double packets = std::ceil(std::ceil(words / perPacket) / model.packetCount) * model.exchangeLatency;
  return {bytes / 1024 / seconds, std::max(wire, packets) / seconds, bytes / passes,
          double(sim.counters().exchanges) / passes};
}

}  // namespace

int main() {
  std::string missed;
  for (const dapsim::ProbeModel& model :
       {dapsim::ProbeModel::fullSpeedHid(), dapsim::ProbeModel::highSpeedBulk()}) {
    for (uint32_t clock : {1000000u, 10000000u}) {
      for (uint32_t size : {1024u, 16384u}) {
        const std::string name = "swd_drain_" + model.name + "_" + std::to_string(clock / 1000000) + "MHz_" +
                                 std::to_string(size / 1024) + "KiB";
        const Result r = drain(model, clock, size);
        print(name + "_throughput", r.kbPerSecond, "KB/s");
        print(name + "_bound_fraction", r.boundFraction, "ratio");
        print(name + "_bytes_per_pass", r.bytesPerPass, "B");
        print(name + "_exchanges_per_pass", r.exchangesPerPass, "exchanges");
        if (r.boundFraction < 0.7) missed += " " + name;
      }
    }
  }
  std::printf("goal (>= 0.7 of the bound in every case): %s%s\n", missed.empty() ? "met" : "not met in",
              missed.c_str());
  return 0;
}
