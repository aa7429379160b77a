// The emulated core running the demo firmware: its speed with the probe idle
// and while the SWD print's receive loop drains the print ring at full rate
// (wall clock), and that drain against the bound of the probe model
// (modelled time, as bench_swd_drain measures the firmware models).
//
// For the drain the firmware prints without pause (g_print_period_ms = 0,
// written through the probe at the address the global monitor's symbol reader
// gives), and between two passes the core runs until its ring is full. Bound for the bytes
// delivered (ProbeModel::boundSeconds), the slower of the wire (46 SWD cycles
// per 32-bit word at the clock) and the packets (DAP_TransferBlock responses
// of (packet size - 4) / 4 words, at most `packet count` answered per
// exchange latency). A throughput above its bound fails the program.
#include <time.h>

#include <chrono>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <string>

#include "../tests/DemoImage.h"
#include "dapsim/BenchReport.h"
#include "dapsim/EmulatedCore.h"
#include "swd/PrintControlBlock.h"
#include "swd/ReceiveLoop.h"

using namespace tarnvel;

namespace {

using Clock = std::chrono::steady_clock;

using tarnvel::dapsim::bench::print;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU time of the calling thread: the machine is shared, so the wall clock
// also counts the time other programs had the processor.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::unique_ptr<dapsim::EmulatedCore> makeCore(dapsim::SimProbe& sim) {
  std::string error;
  auto core = dapsim::EmulatedCore::create(sim.target(), TARNVEL_DEMO_IMAGE, {}, &error);
  if (!core) std::fprintf(stderr, "bench_emulated_core: %s\n", error.c_str());
  return core;
}

bool idle() {
  dapsim::SimProbe sim(dapsim::ProbeModel::highSpeedBulk());
  auto core = makeCore(sim);
  if (!core) return false;
  core->run(5'000'000);  // past the start-up
  const Clock::time_point start = Clock::now();
  const double cpuStart = threadCpuSeconds();
  const uint64_t ran = core->run(100'000'000);
  print("emulated_core_idle_mips_cpu", double(ran) / (threadCpuSeconds() - cpuStart) / 1e6, "MIPS");
  print("emulated_core_idle_mips_wall", double(ran) / seconds(start) / 1e6, "MIPS");
  return ran == 100'000'000;
}

struct Drain {
  dapsim::SimProbe sim;
  swd::test::SimConnection connection;
  std::unique_ptr<dapsim::EmulatedCore> core;
  probe::ThreadConnection* dap = nullptr;
  uint32_t descriptor = 0;

  Drain(const dapsim::ProbeModel& model, uint32_t clockHz) : sim(model), connection(sim, clockHz) {
    core = makeCore(sim);
    if (!core) return;
    dap = connection.connect();
    core->run(5'000'000);  // start-up done, the block is set up
    descriptor = swd::searchControlBlock(*dap, swd::kDefaultSearchAddress).value_or(0);
    if (!descriptor) {
      std::fprintf(stderr, "bench_emulated_core: control block not found\n");
      return;
    }
    // Print without pause.
    const auto symbols = target::test::readSymbols(TARNVEL_DEMO_IMAGE);
    const uint32_t zero = 0;
    dap->writeWords(symbols.address.at("g_print_period_ms"), &zero, 1);
  }
  bool ready() const { return descriptor != 0; }
  // Runs the core until its ring is full (or for at most 2 million instructions).
  void fill() {
    for (int i = 0; i < 100; ++i) {
      const std::vector<uint8_t> d = sim.target().dump(descriptor, 24);
      auto word = [&](int k) {
        return uint32_t(d[4 * k]) | uint32_t(d[4 * k + 1]) << 8 | uint32_t(d[4 * k + 2]) << 16 |
               uint32_t(d[4 * k + 3]) << 24;
      };
      if ((word(3) + 1) % word(2) == word(4)) return;
      core->run(20'000);
    }
  }
};

// The drain in modelled time, the firmware always ahead of the host: between
// two passes the core runs until the ring is full again.
bool drainBound(const dapsim::ProbeModel& model, uint32_t clockHz) {
  Drain d(model, clockHz);
  if (!d.ready()) return false;
  swd::ReceiveLoop loop(d.dap, d.descriptor);
  d.fill();
  loop.pass(false, swd::DisplayMode::Data);
  d.sim.resetCounters();
  const uint64_t bytesBefore = loop.bytesDrained();
  while (d.sim.counters().modelledSeconds() < 0.5) {
    d.fill();
    loop.pass(false, swd::DisplayMode::Data);
  }
  const double modelled = d.sim.counters().modelledSeconds();
  const double bytes = double(loop.bytesDrained() - bytesBefore);
  const double words = std::ceil(bytes / 4);
  const double perPacket = std::floor((model.packetSize - 4) / 4.0);
  const double bound =
      model.boundSeconds(std::ceil(words / perPacket), words * dapsim::ProbeModel::transactionSeconds(clockHz));
  const std::string name = "emulated_core_swd_drain_" + model.name + "_" + std::to_string(clockHz / 1000000) + "MHz";
  print(name + "_throughput", bytes / 1024 / modelled, "KB/s");
  return dapsim::bench::reportBound("bench_emulated_core", name, bytes / 1024 / modelled, bytes / 1024 / bound,
                                    "KB/s");
}

// The core on its own thread while the receive loop drains without pause:
// instructions per second of the core, per CPU second of its thread and per
// wall second.
bool drainingSpeed() {
  Drain d(dapsim::ProbeModel::highSpeedBulk(), 10000000);
  if (!d.ready()) return false;
  swd::ReceiveLoop loop(d.dap, d.descriptor);
  const uint64_t before = d.core->instructions();
  const Clock::time_point start = Clock::now();
  // The core's thread is the emulated core's own; its CPU time is taken from
  // the process's minus this (the reader's) thread.
  timespec p0{}, p1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p0);
  const double reader0 = threadCpuSeconds();
  d.core->start();
  uint64_t passes = 0;
  while (seconds(start) < 2.0) {
    loop.pass(false, swd::DisplayMode::Data);
    ++passes;
  }
  d.core->stop();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p1);
  const double wall = seconds(start);
  const double process = double(p1.tv_sec - p0.tv_sec) + double(p1.tv_nsec - p0.tv_nsec) * 1e-9;
  const double coreSeconds = process - (threadCpuSeconds() - reader0);
  const double ran = double(d.core->instructions() - before);
  print("emulated_core_draining_mips_cpu", ran / coreSeconds / 1e6, "MIPS");
  print("emulated_core_draining_mips_wall", ran / wall / 1e6, "MIPS");
  print("emulated_core_draining_passes", double(passes) / wall, "passes/s");
  print("emulated_core_draining_bytes", double(loop.bytesDrained()) / wall / 1024, "KB/s");
  return true;
}

}  // namespace

int main() {
  bool ok = idle();
  ok = drainingSpeed() && ok;
  for (const dapsim::ProbeModel& model : {dapsim::ProbeModel::fullSpeedHid(), dapsim::ProbeModel::highSpeedBulk()})
    for (uint32_t clock : {1000000u, 10000000u}) ok = drainBound(model, clock) && ok;
  return ok ? 0 : 1;
}
