// The probe library over USB against the same probe model over TCP, side by
// side: the SWD print's drain (a 64 KiB block read) and the global monitor's
// sweep (10 isolated variables), for the bulk model (v2 bulk on USB) and the
// HID model (v1 HID on USB), at 1 MHz and 10 MHz.
//
// Rates are on the simulator's modelled timeline (wire time, exchange latency,
// packets in flight: see dapsim::Counters), so both transports are measured by
// the model's own clock; each figure is printed beside its bound (Bounds.h),
// and the USB figure as a share of the TCP one (the goal: at least 0.8). A
// path that falls short loses it in how the host batches and pipelines over
// that transport. The wall-clock rates of the simulation
// itself follow for information (no bound: they measure this machine).
//
// Runs itself under umockdev's preload library when started without it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/CoreStack.h"
#include "dap/CortexM.h"
#include "dap/Probe.h"
#include "dapsim/BenchReport.h"
#include "dapsim/Bounds.h"
#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"
#include "dapsim/UsbProbe.h"

using namespace tarnvel;

namespace {

constexpr uint32_t kRam = 0x20000000;

using tarnvel::dapsim::bench::print;

using Connected = tarnvel::dap::test::CoreStack;

std::unique_ptr<Connected> connect(const std::shared_ptr<dap::Probe>& probe, uint32_t clock) {
  return std::make_unique<Connected>(probe, clock, false);
}

struct Result {
  double modelled, wall;
};

template <typename F>
Result measure(dapsim::SimProbe& sim, int repeats, F f) {
  f();  // caches settle
  sim.resetCounters();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) f();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {sim.counters().modelledSeconds() / repeats, wall / repeats};
}

struct PathRates {
  double drain = 0, sweep = 0;  // KB/s, sweeps/s on the modelled timeline
  bool boundsHold = true;
};

PathRates runPath(const std::string& path, const dapsim::ProbeModel& model, dapsim::SimProbe& sim,
                  const std::shared_ptr<dap::Probe>& probe, uint32_t clock) {
  PathRates r;
  const std::string prefix = "dap_" + path + "_" + model.name + "_" + std::to_string(clock / 1000000) + "MHz_";
  auto c = connect(probe, clock);
  constexpr size_t kBlock = 64 * 1024;
  std::vector<uint8_t> buffer(kBlock);
  const Result drain = measure(sim, 5, [&] { c->core->read(kRam, buffer.data(), buffer.size()); });
  r.drain = kBlock / 1024.0 / drain.modelled;
  print(prefix + "drain64k_throughput", r.drain, "KB/s");
  r.boundsHold &= dapsim::bench::reportBound("bench_dap_usb", prefix + "drain64k", r.drain,
                                             kBlock / 1024.0 / tarnvel::dapsim::bench::blockBoundSeconds(kBlock, model, clock), "KB/s");
  print(prefix + "drain64k_wall_throughput", kBlock / 1024.0 / drain.wall, "KB/s");

  std::vector<dap::ReadItem> items;
  for (size_t i = 0; i < 10; ++i) items.push_back({uint32_t(kRam + 256 * i), 4});
  constexpr int kSweeps = 50;
  const Result sweep = measure(sim, kSweeps, [&] { c->core->readList(items); });
  r.sweep = 1 / sweep.modelled;
  print(prefix + "sweep10_rate", r.sweep, "sweeps/s");
  r.boundsHold &= dapsim::bench::reportBound("bench_dap_usb", prefix + "sweep10", r.sweep,
                                             1 / tarnvel::dapsim::bench::sweepBoundSeconds(items.size(), model, clock, kSweeps),
                                             "sweeps/s");
  print(prefix + "sweep10_wall_rate", 1 / sweep.wall, "sweeps/s");
  probe->close();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  if (!dapsim::UsbTestbed::preloaded()) {
    const char* old = std::getenv("LD_PRELOAD");
    const std::string preload = std::string("libumockdev-preload.so.0") + (old && *old ? ":" + std::string(old) : "");
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("bench_dap_usb: exec under the umockdev preload");
    return 1;
  }
  bool met = true, boundsHold = true;
  struct Kind {
    dapsim::ProbeModel model;
    dapsim::UsbKind usb;
  };
  for (const Kind& k : {Kind{dapsim::ProbeModel::highSpeedBulk(), dapsim::UsbKind::BulkV2},
                        Kind{dapsim::ProbeModel::fullSpeedHid(), dapsim::UsbKind::HidV1}}) {
    dapsim::SimProbe sim(k.model);
    dapsim::ServerOptions serverOptions;
    serverOptions.port = 0;
    dapsim::Server server(sim, serverOptions);
    std::string error;
    if (!server.start(&error)) {
      std::fprintf(stderr, "bench_dap_usb: %s\n", error.c_str());
      return 1;
    }
    dapsim::UsbTestbed testbed;
    dapsim::UsbProbeOptions options;
    options.kind = k.usb;
    testbed.plug(sim, options);
    const dap::ProbeList probes = dap::enumerateUsbProbes();
    if (probes.size() != 1) {
      std::fprintf(stderr, "bench_dap_usb: the simulated USB probe is not listed\n");
      return 1;
    }
    for (uint32_t clock : {1000000u, 10000000u}) {
      const PathRates tcp = runPath("tcp", k.model, sim,
                                    dap::makeNetworkProbe("127.0.0.1:" + std::to_string(server.port()), "sim"), clock);
      const PathRates usb = runPath("usb", k.model, sim, probes.front(), clock);
      boundsHold &= tcp.boundsHold && usb.boundsHold;
      const std::string prefix = "dap_usb_vs_tcp_" + k.model.name + "_" + std::to_string(clock / 1000000) + "MHz_";
      print(prefix + "drain64k", usb.drain / tcp.drain, "ratio");
      print(prefix + "sweep10", usb.sweep / tcp.sweep, "ratio");
      met &= usb.drain >= 0.8 * tcp.drain && usb.sweep >= 0.8 * tcp.sweep;
    }
  }
  std::printf("goal (USB drain and sweep >= 0.8 of the same model's rates over TCP): %s\n", met ? "met" : "not met");
  return boundsHold ? 0 : 1;
}
