// tarnvel-uartsim: a simulated serial device for the UART print tab.
//
//   tarnvel-uartsim LINK [--type Int8] [--rate 100]
//
// Creates a pseudo-terminal, makes LINK a symbolic link to its device and
// sends frames (AA AA F1, length, payload, checksum) of ten channels until
// killed: sine, ramp, square and noise waves in the chosen data type, at
// `rate` frames per second. List LINK in config.ini under Serial/extra_ports
// to open it from the tab. The default type, Int8, is the tab's default too.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "uart/FrameDecoder.h"

using tarnvel::uart::DataType;

namespace {

std::atomic<bool> running{true};

void onSignal(int) {
  running = false;
}

// Ten waveforms in [-1, 1] at time t seconds.
double wave(int ch, double t, std::mt19937& rng) {
  const double pi = 3.14159265358979323846;
  auto saw = [](double x) { return 2 * (x - std::floor(x)) - 1; };
  std::uniform_real_distribution<double> noise(-1, 1);
  switch (ch) {
    case 0:
      return std::sin(2 * pi * 1.0 * t);
    case 1:
      return saw(0.5 * t);
    case 2:
      return std::sin(2 * pi * 2.0 * t) >= 0 ? 0.8 : -0.8;
    case 3:
      return -0.6 + 0.15 * noise(rng);
    case 4:
      return 0.6 * std::sin(2 * pi * 0.2 * t);
    case 5:
      return -saw(0.25 * t);
    case 6:
      return std::sin(2 * pi * 0.5 * t) >= 0 ? 0.5 : -0.2;
    case 7:
      return 0.3 * std::sin(2 * pi * 0.3 * t) + 0.1 * noise(rng);
    case 8:
      return std::sin(2 * pi * 5.0 * t);
    default:
      return 2 * std::fabs(saw(0.4 * t)) - 1;  // triangle
  }
}

void putValue(std::vector<uint8_t>& out, DataType type, double v) {
  const int w = tarnvel::uart::dataTypeWidth(type);
  const bool isSigned = type == DataType::Int8 || type == DataType::Int16 || type == DataType::Int32;
  const double full = std::pow(2.0, 8 * w);
  const double raw = isSigned ? v * (full / 2 - 1) * 0.9 : (v + 1) / 2 * (full - 1) * 0.9;
  const int64_t i = static_cast<int64_t>(std::llround(raw));
  for (int k = 0; k < w; ++k)
    out.push_back(static_cast<uint8_t>((static_cast<uint64_t>(i) >> (8 * k)) & 0xFF));
}

int usage() {
  std::fprintf(stderr,
               "usage: tarnvel-uartsim LINK [--type Int8|Uint8|Int16|Uint16|Int32|Uint32] [--rate HZ]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string link = argv[1];
  DataType type = DataType::Int8;
  double rate = 100;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--type" && i + 1 < argc) {
      const auto t = tarnvel::uart::dataTypeFromText(argv[++i]);
      if (!t) return usage();
      type = *t;
    } else if (a == "--rate" && i + 1 < argc) {
      rate = std::atof(argv[++i]);
      if (!(rate > 0 && rate <= 100000)) return usage();
    } else {
      return usage();
    }
  }

  int master = -1, slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  // The slave stays open here too, so the line survives the tab closing it;
  // frames that nobody reads are dropped once the pty buffer is full.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::remove(link.c_str());
  if (symlink(name, link.c_str()) != 0) {
    std::perror("symlink");
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("tarnvel-uartsim: %s -> %s, %s, %.0f frames/s\n", link.c_str(), name,
              tarnvel::uart::dataTypeText(type), rate);
  std::fflush(stdout);

  std::mt19937 rng(42);
  const auto t0 = std::chrono::steady_clock::now();
  const auto period = std::chrono::duration<double>(1.0 / rate);
  auto next = t0;
  std::vector<uint8_t> frame;
  while (running) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    frame.assign({0xAA, 0xAA, 0xF1, 0});
    for (int ch = 0; ch < 10; ++ch) putValue(frame, type, wave(ch, t, rng));
    frame[3] = static_cast<uint8_t>(frame.size() - 4);
    frame.push_back(tarnvel::uart::checksum(frame.data(), frame.size()));
    if (write(master, frame.data(), frame.size()) < 0) {
      // Buffer full (nobody reading) or the line hung up: drop this frame.
    }
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    std::this_thread::sleep_until(next);
  }
  unlink(link.c_str());
  close(slave);
  close(master);
  return 0;
}
