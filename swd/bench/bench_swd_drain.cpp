// Draining throughput of the SWD print's receive loop: the probe library
// against the simulated probe, with the print firmware printing continuously
// (the ring is refilled before every pass, as a firmware that is always ahead
// of the host keeps it). For each probe model at 1 MHz and 10 MHz, with a
// 1 KiB and a 16 KiB up buffer. Times are the simulator's modelled timeline
// (wire time at the SWD clock, exchange latency, packets in flight), not the
// wall clock.
//
// Bound for the bytes delivered (ProbeModel::boundSeconds), the slower of
//   wire:    one SWD transaction of 46 cycles per 32-bit word at the clock;
//   packets: the fewest DAP_TransferBlock responses that carry those words
//            ((packet size - 4) / 4 words each), at most `packet count` of
//            them answered per exchange latency.
// Each throughput is printed beside its bound; one above its bound fails the
// program.
// Every pass costs at least three round trips (descriptor, data, write-back of
// the read offset); a pass that finds the firmware wrapped reads both parts,
// so a ring that is always full gives Size - 1 bytes a pass. The bytes and
// exchanges per pass are printed to show that overhead.
//
// Close time: a 64 KiB pass at the slowest clock (5 kHz) is asked to stop
// once a few of its packets have gone out; the figure is the modelled time
// from the host's sending of the packet after which it stopped to the end of
// the pass (the packets already in flight), printed beside the wire time of
// one full packet.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>

#include "../tests/SimRig.h"
#include "PrintFirmware.h"
#include "dapsim/BenchReport.h"
#include "probe/Connection.h"
#include "probe/ThreadConnection.h"
#include "swd/PrintControlBlock.h"
#include "swd/ReceiveLoop.h"

using namespace tarnvel;

namespace {

using tarnvel::dapsim::bench::print;

struct Result {
  double kbPerSecond, boundKbPerSecond, bytesPerPass, exchangesPerPass;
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
  const double perPacket = std::floor((model.packetSize - 4) / 4.0);
  const double bound =
      model.boundSeconds(std::ceil(words / perPacket), words * dapsim::ProbeModel::transactionSeconds(clockHz));
  return {bytes / 1024 / seconds, bytes / 1024 / bound, bytes / passes, double(sim.counters().exchanges) / passes};
}

// Counts the packets a pass sends and calls `onPacket` with the count.
class CountingTransport : public swd::test::SimTransport {
 public:
  CountingTransport(dapsim::SimProbe& sim, std::function<void(uint64_t)> onPacket)
      : SimTransport(sim), onPacket_(std::move(onPacket)) {}
  void write(const std::vector<uint8_t>& packet) override {
    SimTransport::write(packet);
    onPacket_(++packets_);
  }

 private:
  std::function<void(uint64_t)> onPacket_;
  uint64_t packets_ = 0;
};

struct CloseTime {
  double seconds, packetSeconds;
};

CloseTime closeDuringPass(const dapsim::ProbeModel& model) {
  constexpr uint32_t kClock = 5000;
  dapsim::SimProbe sim(model);
  std::shared_ptr<probe::ThreadConnection> link;
  uint64_t stopAt = UINT64_MAX, sent = 0;
  double stoppedAt = 0;
  auto daplink = std::make_shared<dap::Probe>("sim", "sim", [&] {
    return std::make_unique<CountingTransport>(sim, [&](uint64_t n) {
      sent = n;
      if (n != stopAt) return;
      stoppedAt = sim.counters().hostSeconds;
      link->requestStop();
    });
  });
  const probe::Connected c = probe::connect(probe::ProbeList(dap::ProbeList{daplink}), "sim",
                                            probe::ResetStep::AssertReset, kClock, nullptr,
                                            [](std::chrono::milliseconds) {});
  link = std::make_shared<probe::ThreadConnection>(c.dap, c.daplink, "sim", kClock, nullptr);

  dapsim::PrintFirmware::Options options;
  options.upSize = 64 * 1024;
  dapsim::PrintFirmware firmware(dapsim::burstSource(5), options);
  firmware.install(sim.target());
  firmware.fill(sim.target());
  swd::ReceiveLoop loop(link.get(), firmware.descriptorAddress(), link.get());
  sim.resetCounters();
  // The descriptor read is packet 1; a few packets into the data.
  stopAt = sent + 8;
  const swd::ReceiveLoop::Pass pass = loop.pass(false, swd::DisplayMode::Data);
  if (pass.failure != "Stopped") std::fprintf(stderr, "bench_swd_drain: pass not stopped: %s\n", pass.failure.c_str());
  const double seconds = sim.counters().modelledSeconds() - stoppedAt;
  // One packet full of word reads: (packet size - 3) / 4 transactions of 46 cycles.
  const double packetSeconds = std::floor((model.packetSize - 3) / 4.0) * 46.0 / kClock;
  return {seconds, packetSeconds};
}

}  // namespace

int main() {
  for (const dapsim::ProbeModel& model :
       {dapsim::ProbeModel::fullSpeedHid(), dapsim::ProbeModel::highSpeedBulk()}) {
    const CloseTime t = closeDuringPass(model);
    print("swd_close_during_pass_" + model.name + "_5kHz", t.seconds, "s");
    print("swd_close_during_pass_" + model.name + "_5kHz_one_packet", t.packetSeconds, "s");
  }
  std::string missed;
  bool boundsHold = true;
  for (const dapsim::ProbeModel& model :
       {dapsim::ProbeModel::fullSpeedHid(), dapsim::ProbeModel::highSpeedBulk()}) {
    for (uint32_t clock : {1000000u, 10000000u}) {
      for (uint32_t size : {1024u, 16384u}) {
        const std::string name = "swd_drain_" + model.name + "_" + std::to_string(clock / 1000000) + "MHz_" +
                                 std::to_string(size / 1024) + "KiB";
        const Result r = drain(model, clock, size);
        print(name + "_throughput", r.kbPerSecond, "KB/s");
        boundsHold &= dapsim::bench::reportBound("bench_swd_drain", name, r.kbPerSecond, r.boundKbPerSecond, "KB/s");
        print(name + "_bytes_per_pass", r.bytesPerPass, "B");
        print(name + "_exchanges_per_pass", r.exchangesPerPass, "exchanges");
        if (r.kbPerSecond < 0.7 * r.boundKbPerSecond) missed += " " + name;
      }
    }
  }
  std::printf("goal (>= 0.7 of the bound in every case): %s%s\n", missed.empty() ? "met" : "not met in",
              missed.c_str());
  return boundsHold ? 0 : 1;
}
