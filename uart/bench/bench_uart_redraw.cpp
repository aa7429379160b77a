// Cost of one redraw tick of the UART tab with all ten channels drawn and
// 200,000 samples of each inside the 2-minute window, replot included.
#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "plot/WaveformView.h"
#include "uart/UARTPrint.h"
#include "widgets/MyComboBox.h"
#include "widgets/universal_module.h"

using namespace tarnvel::uart;

// Fills the tab's channel lists directly, with no port or receive thread, and sets the redraw
// flags so the first tick draws. It then times 21 ticks, each with a forced replot, and measures
// both wall time and GUI-thread CPU time. Before printing, it checks that ten curves exist and
// that no sample was dropped.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  UARTPrint tab;
  tab.resize(1280, 800);
  tab.show();
  tab.right_comboBox7->qCheckBox[0]->setChecked(true);  // all ten channels
  tab.right_comboBox8->setCurrentIndex(3);              // 2 min
  const int n = 200000;
  std::mt19937 rng(5);
  for (int ch = 0; ch < 10; ++ch) {
    auto& v = tab.data_sum_1[QString("drawdata%1").arg(ch)];
    auto& t = tab.time_sum[QString("timedata%1").arg(ch)];
    v.resize(n);
    t.resize(n);
    // The simulated device's waveforms: sines, ramps, squares and noise.
    for (int i = 0; i < n; ++i) {
      // Stamps run from 0 to just under 119 s in steps of 0.000595 s, which keeps every sample
      // inside the 2-minute window.
      t[i] = i * (119.0 / n);
      // Each channel gets its own frequency: channel 3, for example, uses 0.2 + 0.9 = 1.1.
      const double x = t[i] * (0.2 + 0.3 * ch);
      switch (ch % 4) {
        case 0:
          v[i] = std::round(20000 * std::sin(x));
          break;
        case 1:
          v[i] = std::round(20000 * (x - std::floor(x)));
          break;
        case 2:
          v[i] = std::sin(x) >= 0 ? 15000 : -15000;
          break;
        default:
          v[i] = static_cast<double>(rng() % 20001) - 10000;
      }
    }
  }
  // With isfirstdraw at 1, the tick neither drops each channel's first sample nor skips drawing.
  // With is_clear false, no list is cut at a backward step.
  tab.isfirstdraw = 1;
  tab.is_clear = false;
  std::vector<double> ms, cpu;
  auto threadCpuMs = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  };
  for (int rep = 0; rep < 21; ++rep) {
    QElapsedTimer t;
    t.start();
    const double c0 = threadCpuMs();
    tab.on_time_draw_timeout();
    const double drawMs = t.nsecsElapsed() / 1e6;
    // The immediate refresh makes the replot happen inside the timed span, not later in the event
    // loop.
    tab.left_plotwin->plot()->replot(QCustomPlot::rpImmediateRefresh);
    if (rep == 0) std::fprintf(stderr, "tick %.1f ms, tick+replot %.1f ms\n", drawMs, t.nsecsElapsed() / 1e6);
    ms.push_back(t.nsecsElapsed() / 1e6);
    cpu.push_back(threadCpuMs() - c0);
    QCoreApplication::processEvents();
  }
  // A list of any size other than n would mean the tick dropped or cut samples, so the timing
  // would not be of the intended state.
  if (tab.left_plotwin->curveCount() != 10 || tab.data_sum_1["drawdata0"].size() != n) {
    std::fprintf(stderr, "unexpected state: %d curves\n", tab.left_plotwin->curveCount());
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  // With 21 sorted runs, index 10 is the median.
  std::printf("BENCH uart_redraw_10x200k_median %.1f ms\n", ms[ms.size() / 2]);
  std::printf("BENCH uart_redraw_10x200k_max %.1f ms\n", ms.back());
  // CPU time of the GUI thread: the cost itself, whatever else the machine runs.
  std::printf("BENCH uart_redraw_10x200k_cpu_median %.1f ms\n", cpu[cpu.size() / 2]);
  return 0;
}
