// The probe library over USB against the same probe model over TCP, side by
// side: the SWD print's drain (a 64 KiB block read) and the global monitor's
// sweep (10 isolated variables), for the bulk model (v2 bulk on USB) and the
// HID model (v1 HID on USB), at 1 MHz and 10 MHz.
//
// Rates are on the simulator's modelled timeline (wire time, exchange latency,
// packets in flight: see dapsim::Counters), so both transports are measured by
// the model's own clock; the bound (Bounds.h) is printed beside each as a
// fraction. A path that falls short of 0.8 loses it in how the host batches
// and pipelines over that transport. The wall-clock rates of the simulation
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

#include "Bounds.h"
#include "dap/CortexM.h"
#include "dap/Probe.h"
#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"
#include "dapsim/UsbProbe.h"

namespace {

constexpr uint32_t kRam = 0x20000000;

void print(const std::string& name, double value, const char* unit) {
  std::printf("BENCH %s %.4g %s\n", name.c_str(), value, unit);
}

struct Connected {
  std::shared_ptr<dap::Probe> probe;
  std::unique_ptr<dap::DebugPort> dp;
  std::unique_ptr<dap::MemAp> ap;
  std::unique_ptr<dap::CortexM> core;
};

std::unique_ptr<Connected> connect(const std::shared_ptr<dap::Probe>& probe, uint32_t clock) {
  auto c = std::make_unique<Connected>();
  c->probe = probe;
  dap::Session& session = probe->createSession();
  probe->open();
  probe->setClock(clock);
  c->dp = std::make_unique<dap::DebugPort>(probe->link());
  c->dp->init();
  c->dp->powerUp();
  c->ap = std::make_unique<dap::MemAp>(*c->dp, 0);
  c->ap->init();
  c->core = std::make_unique<dap::CortexM>(session, *c->ap);
  c->core->init();
  return c;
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

bool runPath(const std::string& path, const dapsim::ProbeModel& model, dapsim::SimProbe& sim,
             const std::shared_ptr<dap::Probe>& probe) {
  bool met = true;
  for (uint32_t clock : {1000000u, 10000000u}) {
    const std::string prefix = "dap_" + path + "_" + model.name + "_" + std::to_string(clock / 1000000) + "MHz_";
    auto c = connect(probe, clock);
    constexpr size_t kBlock = 64 * 1024;
    std::vector<uint8_t> buffer(kBlock);
    const Result drain = measure(sim, 5, [&] { c->core->read(kRam, buffer.data(), buffer.size()); });
    const double drainBound = dapbench::blockBound(kBlock, model, clock).seconds();
    print(prefix + "drain64k_throughput", kBlock / 1024.0 / drain.modelled, "KB/s");
    print(prefix + "drain64k_bound_fraction", drainBound / drain.modelled, "ratio");
    print(prefix + "drain64k_wall_throughput", kBlock / 1024.0 / drain.wall, "KB/s");

    std::vector<dap::ReadItem> items;
    for (size_t i = 0; i < 10; ++i) items.push_back({uint32_t(kRam + 256 * i), 4});
    const Result sweep = measure(sim, 50, [&] { c->core->readList(items); });
    const double sweepBound = dapbench::sweepBound(items.size(), model, clock).seconds();
    print(prefix + "sweep10_rate", 1 / sweep.modelled, "sweeps/s");
    print(prefix + "sweep10_bound_fraction", sweepBound / sweep.modelled, "ratio");
    print(prefix + "sweep10_wall_rate", 1 / sweep.wall, "sweeps/s");
    met &= drainBound / drain.modelled >= 0.8 && sweepBound / sweep.modelled >= 0.8;
    probe->close();
  }
  return met;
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
  bool met = true;
  struct Kind {
    dapsim::ProbeModel model;
    dapsim::UsbKind usb;
  };
  for (const Kind& k : {Kind{dapsim::ProbeModel::highSpeedBulk(), dapsim::UsbKind::BulkV2},
                        Kind{dapsim::ProbeModel::fullSpeedHid(), dapsim::UsbKind::HidV1}}) {
    dapsim::SimProbe sim(k.model);
    {
      dapsim::ServerOptions options;
      options.port = 0;
      dapsim::Server server(sim, options);
      std::string error;
      if (!server.start(&error)) {
        std::fprintf(stderr, "bench_dap_usb: %s\n", error.c_str());
        return 1;
      }
      met &= runPath("tcp", k.model, sim, dap::makeNetworkProbe("127.0.0.1:" + std::to_string(server.port()), "sim"));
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
    met &= runPath("usb", k.model, sim, probes.front());
  }
  std::printf("goal (USB drain and sweep >= 0.8 of the model's bound, as over TCP): %s\n", met ? "met" : "not met");
  return 0;
}
