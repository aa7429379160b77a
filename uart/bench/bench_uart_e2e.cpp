// End to end through a pseudo-terminal: the highest frame rate the UART tab
// sustains without losing a frame (24-byte payloads read as Uint16, all ten
// channels drawn, auto-save on), the CPU the receive thread costs on an idle
// line, and how long after a frame is written its bytes are stamped.
// Prints BENCH lines.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "uart/Clock.h"
#include "uart/RevData.h"
#include "uart/UARTPrint.h"
#include "widgets/MessageBox.h"
#include "widgets/MyComboBox.h"
#include "widgets/universal_module.h"

using namespace tarnvel::uart;

namespace {

struct Pty {
  Pty() {
    char name[256] = {};
    openpty(&master, &slave, name, nullptr, nullptr);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    path = QString::fromLocal8Bit(name);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  void write(const uint8_t* p, size_t n) const {
    while (n > 0) {
      const ssize_t w = ::write(master, p, n);
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  int master = -1, slave = -1;
  QString path;
};

std::vector<uint8_t> frame(int first, int payload, int width) {
  std::vector<uint8_t> f{0xAA, 0xAA, 0xF1, static_cast<uint8_t>(payload)};
  for (int j = 0; j < payload / width; ++j)
    for (int k = 0; k < width; ++k) f.push_back(static_cast<uint8_t>(((first + j) >> (8 * k)) & 0xFF));
  f.push_back(checksum(f.data(), f.size()));
  return f;
}

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

// Writes `rate` frames per second for `seconds`, in batches every millisecond.
// Returns whether every frame arrived and the writer kept its pace.
bool trial(UARTPrint& tab, const Pty& pty, int rate, double seconds) {
  tab.Clear();
  const int total = static_cast<int>(rate * seconds);
  std::vector<uint8_t> all;
  for (int i = 0; i < total; ++i) {
    const auto f = frame(i % 30000, 24, 2);
    all.insert(all.end(), f.begin(), f.end());
  }
  // Let the reset take effect and have the discarded first chunk read.
  pump(50);
  while (tab.thread->resetPending()) QThread::msleep(1);
  const uint8_t one = 0;
  const uint64_t reads = tab.thread->reads();
  pty.write(&one, 1);
  while (tab.thread->reads() == reads) QThread::msleep(1);
  const size_t frameLen = 29;
  std::atomic<bool> done{false};
  double writeSeconds = 0;
  std::thread writer([&] {
    const auto t0 = std::chrono::steady_clock::now();
    int sent = 0;
    for (int ms = 1; sent < total; ++ms) {
      const int due = std::min(total, static_cast<int>(static_cast<double>(rate) * ms / 1000.0));
      if (due > sent)
        pty.write(all.data() + static_cast<size_t>(sent) * frameLen,
                  static_cast<size_t>(due - sent) * frameLen);
      sent = due;
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(ms));
    }
    writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    done = true;
  });
  QElapsedTimer t;
  t.start();
  while (!done || (tab.data_sum_1["drawdata9"].size() < total && t.elapsed() < seconds * 1000 + 2000)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  writer.join();
  pump(200);
  const int got = tab.data_sum_1["drawdata9"].size();
  const bool paced = writeSeconds < seconds * 1.05 + 0.02;
  std::fprintf(stderr, "rate %d: %d of %d frames, writer %.2fs for %.2fs planned\n", rate, got, total,
               writeSeconds, seconds);
  return got == total && paced;
}

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const QString previous = QDir::currentPath();
  QDir::setCurrent(dir.path());
  QDir().mkpath("loginfo/UART");
  tarnvel::widgets::setMessageHook([](const tarnvel::widgets::MessageRequest& r) {
    std::fprintf(stderr, "message: %s\n", r.text.toLocal8Bit().constData());
    return QMessageBox::Ok;
  });

  // --- idle CPU and stamp delay of the receive thread alone ---
  {
    Pty pty;
    auto* port = new QSerialPort;
    port->setPortName(pty.path);
    if (!port->open(QIODevice::ReadWrite)) return 1;
    const int64_t start = nowMicros();
    RevData rev(port, start, "Uint8");
    std::vector<double> delays;
    std::atomic<int64_t> writtenAt{0};
    QObject::connect(&rev, &RevData::signal, &app, [&](QVector<Frame> frames) {
      for (const Frame& f : frames) {
        if (f.count < 10 || writtenAt == 0) continue;
        // One frame per read: stamps run linearly from the previous read
        // time (byte 0) to this read's time (byte 14, the checksum).
        const double slope = f.stamps[1] - f.stamps[0];
        const double readAt = f.stamps[0] + slope * (14 - 4);
        delays.push_back(readAt - static_cast<double>(writtenAt - start) / 1e6);
      }
    });
    rev.start();
    const uint8_t one = 0;
    pty.write(&one, 1);  // the discarded first chunk
    while (rev.reads() == 0) QThread::msleep(1);

    const double c0 = cpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idle = (cpuSeconds() - c0) /
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count() * 100;
    std::printf("BENCH uart_rx_idle_cpu %.3f %%\n", idle);

    for (int i = 0; i < 200; ++i) {
      const auto f = frame(i, 10, 1);
      writtenAt = nowMicros();
      pty.write(f.data(), f.size());
      pump(10);
    }
    pump(100);
    rev.requestStop();
    rev.wait();
    port->close();
    delete port;
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
      std::printf("BENCH uart_stamp_delay_median %.1f us\n", delays[delays.size() / 2] * 1e6);
      std::printf("BENCH uart_stamp_delay_p99 %.1f us\n", delays[delays.size() * 99 / 100] * 1e6);
    }
  }

  // --- end-to-end frame rate through the tab ---
  {
    Pty pty;
    tarnvel::common::settings::setValue("Serial/extra_ports", pty.path);
    UARTPrint tab;
    tab.resize(1280, 800);
    tab.show();
    tab.get_port();
    tab.right_comboBox1->setCurrentIndex(tab.port_list.indexOf(pty.path));
    tab.right_comboBox9->setCurrentText("Uint16");
    tab.right_comboBox7->qCheckBox[0]->setChecked(true);  // "全部": all ten channels drawn
    tab.right_checkBox2->setChecked(true);
    tab.OpenSer();
    if (!tab.connectionOpen()) return 1;
    // The first redraw tick after opening drops the first sample of each
    // drawn channel; let it pass before counting frames.
    pump(300);
    int best = 0;
    for (int rate : {5000, 10000, 20000, 40000, 80000, 160000, 320000}) {
      // Stay below the channel lists' cap of 200000 values, where they are cut.
      if (!trial(tab, pty, rate, std::min(2.0, 190000.0 / rate))) break;
      best = rate;
    }
    tab.OpenSer();
    std::printf("BENCH uart_e2e_max_lossless_rate %d frames/s\n", best);
  }
  QDir::setCurrent(previous);
  return 0;
}
