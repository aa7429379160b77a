// Whether the global monitor keeps up with the probe, end to end: the tab
// opened through its own open action on the simulated probe over loopback TCP,
// sampling N four-byte variables (256 bytes apart, never merged into one read),
// with auto-save on, drawing on and every Paint box ticked.
//
// Sweep rate: whole sweeps the sampling thread completed inside the
// measuring window per second of the simulator's modelled timeline (what the
// modelled probe takes for the traffic the thread sent), and, as a second
// figure, per second of the slower of that timeline and the wall clock (what
// this host really spent on the simulator, TCP, the thread, hand-over,
// decoding, lists, log and redraws). Both are printed beside the bound the
// probe model allows for those sweeps (dapsim/Bounds.h, as in bench_dap):
// the slower of the wire (3 SWD transactions of 46 cycles per variable) and
// the packets (TAR write + DRW read per request, 6 request bytes), at most
// `packet count` packets answered per exchange latency, counted over the
// whole window: the sampler keeps the next sweeps' requests in flight beside
// the earlier ones'. A rate above its bound fails the program.
//
// GUI busy fraction: the share of wall time the GUI thread spent taking
// sweeps and redrawing (measured inside the tab), with 1 variable (the most
// sweeps per second) and 10 variables (the most values per second) on the
// fastest probe; and the GUI thread's whole CPU share. A share above 1 is a
// measuring fault and fails the program.
//
// Redraw: CPU time of one redraw tick (the replot included) with 10 variables
// of 50000 samples each in the 2-minute window.
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dap/Probe.h"
#include "dapsim/BenchReport.h"
#include "dapsim/Bounds.h"
#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"
#include "global/GlobalShow.h"
#include "global/ImageChooser.h"
#include "global/RevData.h"
#include "plot/WaveformView.h"
#include "probe/ProbeBox.h"
#include "widgets/MessageBox.h"
#include "widgets/universal_module.h"

using namespace tarnvel;

namespace {

using tarnvel::global::GlobalShow;

constexpr uint32_t kRam = 0x20000000;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

using tarnvel::dapsim::bench::print;

void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

template <typename Cond>
bool spinUntil(Cond cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    spin(5);
  }
  return true;
}

// A tab with the demo image chosen (so it has parsed an image) and `n` variables ticked.
bool prepare(GlobalShow& tab, int n) {
  tab.chooser->openFile = [](QWidget*, const QString&, const QString&, const QString&) {
    return QStringLiteral(TARNVEL_DEMO_COUNTERS);
  };
  bool done = false;
  QObject::connect(tab.chooser, &tarnvel::global::ImageChooser::finished, [&] { done = true; });
  tab.chooser->ChooseAxf();
  if (!spinUntil([&] { return done; }, 60000) || !tab.chooser->dialog()) return false;
  tab.chooser->dialog()->hide();
  QList<QVariantList> rows;
  for (int i = 0; i < n; ++i)
    rows.append({QString("v%1").arg(i), QString::number(kRam + 256 * i, 16), 4, "unsigned int"});
  tab.widget_close(rows);
  for (int r = 0; r < n; ++r) {
    qobject_cast<QCheckBox*>(tab.left_table->cellWidget(r, 0))->click();
    qobject_cast<QCheckBox*>(tab.left_table->cellWidget(r, 1))->click();
  }
  tab.right_check1->setChecked(true);
  return true;
}

bool runRate(const dapsim::ProbeModel& model, uint32_t clock, int n, bool reportGui) {
  dapsim::SimProbe sim(model);
  dapsim::ServerOptions options;
  options.port = 0;
  dapsim::Server server(sim, options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "bench_global_tab: %s\n", error.c_str());
    return false;
  }
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  const std::string name =
      "global_tab_" + model.name + "_" + std::to_string(clock / 1000000) + "MHz_" + std::to_string(n) + "vars";
  GlobalShow tab(nullptr, [&] { return dap::ProbeList{dap::makeNetworkProbe(hostPort, "Simulated CMSIS-DAP")}; });
  tab.resize(1600, 900);
  tab.show();
  if (!prepare(tab, n)) return false;
  tab.right_comboBox3->setCurrentIndex(clock == 10000000 ? 0 : 3);
  tab.daplinkBox->detect_daplink();
  tab.OpenDevice();
  if (!tab.connectionOpen()) {
    std::fprintf(stderr, "bench_global_tab: no connection\n");
    return false;
  }
  tab.StartDraw();
  spin(300);  // settle

  tab.busyDeliveryNs = tab.busyRedrawNs = 0;
  // The window: sweeps the thread hands over after the counters are reset.
  // Some of their traffic may precede the reset: at most `packet count`
  // sweeps were in flight then, and at most as many had arrived and waited
  // for room in the queue; so the sweeps whose traffic the counters hold
  // whole are at least that many fewer. A sweep counted at the end is
  // complete, so its traffic is in the counters read after it.
  sim.resetCounters();
  const quint64 emittedBefore = tab.thread->sweepsEmitted;
  const double cpuBefore = threadCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  spin(2000);
  const quint64 emitted = tab.thread->sweepsEmitted - emittedBefore;
  const double modelled = sim.counters().modelledSeconds();
  const double seconds = wall.nsecsElapsed() / 1e9;
  const double cpu = threadCpuSeconds() - cpuBefore;
  const double gui = (tab.busyDeliveryNs + tab.busyRedrawNs) / 1e9;

  tab.OpenDevice();  // close: the thread ends, what it handed over is taken
  const quint64 early = 2 * quint64(model.packetCount);
  if (emitted <= early) {
    std::fprintf(stderr, "bench_global_tab: %s: no whole sweep in the window\n", name.c_str());
    return false;
  }
  const double whole = double(emitted - early);
  const double rate = whole / modelled;
  const double hostRate = whole / std::max(modelled, seconds);
  const double bound = 1 / dapsim::bench::sweepBoundSeconds(size_t(n), model, clock, int(emitted - early));
  bool ok = true;
  print(name + "_sweeps_per_s", rate, "1/s");
  ok &= dapsim::bench::reportBound("bench_global_tab", name, rate, bound, "1/s");
  print(name + "_host_sweeps_per_s", hostRate, "1/s");
  ok &= dapsim::bench::reportBound("bench_global_tab", name + "_host", hostRate, bound, "1/s");
  print(name + "_emitted_minus_stored", double(tab.thread->sweepsEmitted) - double(tab.sweepsStored), "sweeps");
  if (reportGui) {
    ok &= dapsim::bench::reportShare("bench_global_tab", name + "_gui_busy_fraction", gui / seconds);
    ok &= dapsim::bench::reportShare("bench_global_tab", name + "_gui_thread_cpu_fraction", cpu / seconds);
  }
  return ok;
}

bool runRedraw() {
  GlobalShow tab(nullptr, [] { return dap::ProbeList{}; });
  tab.resize(1600, 900);
  tab.show();
  QList<QVariantList> rows;
  QList<tarnvel::global::MonitorRow> sampled;
  for (int i = 0; i < 10; ++i) {
    rows.append({QString("v%1").arg(i), QString::number(kRam + 4 * i, 16), 4, i % 2 ? "float" : "int"});
    sampled.append({QString("v%1").arg(i), QString::number(kRam + 4 * i, 16), 4, i % 2 ? "float" : "int"});
  }
  tab.widget_close(rows);
  for (int r = 0; r < 10; ++r) qobject_cast<QCheckBox*>(tab.left_table->cellWidget(r, 0))->click();
  tab.right_comboBox2->setCurrentIndex(3);  // 2 minutes
  tab.data.setSampled(sampled);
  QByteArray log;
  bool refresh;
  tarnvel::global::MonitorData::Cells cells;
  for (int k = 0; k < tarnvel::global::MonitorData::MaxSaveCount; ++k) {
    tarnvel::global::Sweep s;
    for (int i = 0; i < 10; ++i) {
      const float v = float(std::sin(k / 500.0 + i) * 100);
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      if (i % 2 == 0) bits = uint32_t(int32_t(v * 10));
      for (int b = 0; b < 4; ++b) s.bytes.append(char(bits >> (8 * b)));
      s.times.push_back(k * 0.002);  // 100 s of samples: all inside the window
    }
    log.clear();
    tab.data.deal(s, &log, &refresh, &cells);
  }
  tab.data.isfirstDraw = 1;
  tab.on_time_draw_timeout();  // warm up
  QCoreApplication::processEvents();
  const int ticks = 20;
  const double before = threadCpuSeconds();
  for (int t = 0; t < ticks; ++t) {
    tab.on_time_draw_timeout();
    tab.left_plotwin->plot()->replot();
  }
  const double perTick = (threadCpuSeconds() - before) / ticks;
  if (tab.left_plotwin->curveCount() != 10 || tab.left_plotwin->drawnWindows().value(0).size() != 50000) {
    std::fprintf(stderr, "bench_global_tab: the redraw did not draw 10 x 50000 samples\n");
    return false;
  }
  print("global_tab_redraw_10x50000_cpu_per_tick", perTick * 1000, "ms");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  QDir().mkpath("loginfo/Global");
  // Boxes are answered, never shown: a benchmark must not wait for a user.
  tarnvel::widgets::MessageRecorder boxes;
  bool ok = runRedraw();
  for (const dapsim::ProbeModel& model : {dapsim::ProbeModel::fullSpeedHid(), dapsim::ProbeModel::highSpeedBulk()}) {
    for (uint32_t clock : {1000000u, 10000000u}) {
      for (int n : {1, 10, 100}) {
        // The GUI thread's share at the highest sweep rate and at the most values per second.
        const bool gui = n <= 10 && model.name == "bulk" && clock == 10000000u;
        ok = runRate(model, clock, n, gui) && ok;
      }
    }
  }
  if (!boxes.shown().empty()) {
    std::fprintf(stderr, "bench_global_tab: unexpected message: %s\n", boxes.texts().join(";").toLocal8Bit().data());
    ok = false;
  }
  return ok ? 0 : 1;
}
