// Whether the SWD print tab keeps up: the print firmware prints numbers on
// 16 terminals as fast as the probe drains them (simulated high-speed bulk
// probe over loopback TCP, waiting its real exchange latency), all 16
// terminals selected, auto-save on, for a few seconds of wall time in each
// display mode. Reports the share of wall time the GUI thread spent in
// deliveries and redraws (measured inside the tab), the GUI thread's whole
// CPU time share (replots and event handling included), and the rate of
// values or texts delivered.
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <thread>

#include "PrintFirmware.h"
#include "dap/Probe.h"
#include "dapsim/BenchReport.h"
#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"
#include "probe/ProbeBox.h"
#include "swd/RevData.h"
#include "swd/SWDPrint.h"
#include "widgets/universal_module.h"

using namespace tarnvel;

namespace {

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

using tarnvel::dapsim::bench::print;

bool share(const std::string& name, double value) {
  return dapsim::bench::reportShare("bench_swd_tab", name, value);
}

void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool run(int modeIndex, const std::string& name) {
  bool shares = true;
  dapsim::SimProbe sim(dapsim::ProbeModel::highSpeedBulk());
  dapsim::ServerOptions options;
  options.port = 0;
  options.realTime = true;
  dapsim::Server server(sim, options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "bench_swd_tab: %s\n", error.c_str());
    return false;
  }
  dapsim::PrintFirmware firmware(dapsim::numberSource(16, 1), dapsim::PrintFirmware::Options{});
  std::atomic<bool> stop{false};
  std::thread printer([&] { firmware.run(sim.target(), stop); });

  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  {
    swd::SWDPrint tab(nullptr,
                      [&] { return dap::ProbeList{dap::makeNetworkProbe(hostPort, "Simulated CMSIS-DAP")}; });
    tab.daplinkBox->detect_daplink();
    QStringList all;
    for (int t = 0; t < swd::kTerminalCount; ++t) all << QStringLiteral("Terminal %1").arg(t);
    tab.ChangeShowTerminals(all);
    tab.right_comboBox2->setCurrentIndex(modeIndex);
    tab.right_check1->setChecked(true);
    tab.OpenDevice();
    QElapsedTimer wait;
    wait.start();
    while (!(tab.thread && tab.thread->isRunning()) && wait.elapsed() < 20000) spin(10);
    if (!tab.thread) {
      std::fprintf(stderr, "bench_swd_tab: no connection\n");
      stop = true;
      printer.join();
      return false;
    }
    spin(500);  // settle
    tab.busyDeliveryNs = tab.busyRedrawNs = 0;
    const qint64 deliveriesBefore = tab.deliveryCount;
    auto received = [&] {
      qint64 n = 0;
      for (const auto& l : tab.kept.SaveDataLists) n += l.size();
      for (const auto& l : tab.kept.SaveDataStrs) n += l.size();
      return n;
    };
    const qint64 receivedBefore = received();
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    spin(5000);
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpu = threadCpuSeconds() - cpuBefore;
    // Shares of the wall time: a share above 1 is a measuring fault.
    shares &= share(name + "_gui_busy_fraction", (tab.busyDeliveryNs + tab.busyRedrawNs) / 1e9 / seconds);
    shares &= share(name + "_gui_deliveries_fraction", tab.busyDeliveryNs / 1e9 / seconds);
    shares &= share(name + "_gui_redraw_fraction", tab.busyRedrawNs / 1e9 / seconds);
    shares &= share(name + "_gui_thread_cpu_fraction", cpu / seconds);
    print(name + "_deliveries_per_s", (tab.deliveryCount - deliveriesBefore) / seconds, "1/s");
    print(name + "_items_per_s", (received() - receivedBefore) / seconds, "1/s");
    tab.OpenDevice();
    wait.restart();
    while (tab.thread && tab.thread->isRunning() && wait.elapsed() < 10000) spin(10);
  }
  stop = true;
  printer.join();
  return shares;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  QDir().mkpath("loginfo/SWD");
  bool ok = run(0, "swd_tab_waveform_16");
  ok = run(1, "swd_tab_data_16") && ok;
  return ok ? 0 : 1;
}
