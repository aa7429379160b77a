/*
 * Generates the message streams the simulated print firmware writes, one string per next() call.
 * Each source owns a small seeded shift-xor generator and a message counter, so the same seed
 * replays the same bytes. Tagged messages start with terminalSwitch(t), the 0xFF byte and one hex
 * digit. The demo reuses a four-terminal number source and replaces every 400th message with a
 * status line.
 */
#include "PrintSources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarnvel::dapsim {

namespace {

constexpr double kTwoPi = 6.283185307179586;

class Rng {
 public:
  // A zero state would stay zero under these shift-xor steps forever, so a zero seed is replaced
  // by a fixed nonzero value.
  explicit Rng(uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Keeps the top 24 bits and divides by 2^24, so the result is a multiple of 2^-24 below 1.
  double unit() { return (next() >> 8) / double(1 << 24); }  // [0, 1)

 private:
  uint32_t state_;
};

// snprintf truncates at 63 characters, which is more than any number format used here needs.
std::string format(const char* fmt, double v) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, v);
  return text;
}
std::string format(const char* fmt, long long v) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, v);
  return text;
}

// Sample k of the curve printed to terminal t.
std::string sampleText(int t, uint64_t k, Rng& rng) {
  const double x = double(k);
  // Four curve shapes repeat over the terminals: a sine of amplitude 1000 and period 200 shifted
  // by t, a sine modulated by a slow cosine, a ramp, and a square wave of ±2.5 that flips every
  // 100 samples with ±0.2 noise. For example, t=2 and k=450 gives 450%400 − 200 + 2 = −148.
  switch (t % 4) {
    case 0:
      return format("%lld", std::llround(1000 * std::sin(kTwoPi * x / 200 + t)));
    case 1:
      return format("%.3f", std::sin(kTwoPi * x / 150) * std::cos(kTwoPi * x / 900));
    case 2:
      return format("%lld", static_cast<long long>(k % 400) - 200 + t);
    default:
      return format("%.2f", ((k / 100) % 2 ? 2.5 : -2.5) + (rng.unit() - 0.5) * 0.4);
  }
}

class NumberSource : public PrintSource {
 public:
  NumberSource(int terminals, uint32_t seed) : terminals_(std::clamp(terminals, 1, 16)), rng_(seed) {}
  std::string next() override {
    // Messages rotate over the terminals, and each terminal advances its own sample index. With 4
    // terminals, n=9 gives terminal 1 and sample 2.
    const int t = int(n_ % uint64_t(terminals_));
    const uint64_t k = n_ / uint64_t(terminals_);
    ++n_;
    return terminalSwitch(t) + " " + sampleText(t, k, rng_);
  }

 private:
  int terminals_;
  Rng rng_;
  uint64_t n_ = 0;
};

const char* const kWords[] = {"sensor", "ready", "motor", "speed",   "fault",   "cleared", "adc",  "sample",
                              "link",   "up",    "retry", "timeout", "battery", "ok",      "mode", "idle"};

class TextSource : public PrintSource {
 public:
  TextSource(int terminals, uint32_t seed) : terminals_(std::clamp(terminals, 1, 16)), rng_(seed) {}
  std::string next() override {
    // Terminals are chosen at random rather than in turn, while the message number counts across
    // all of them.
    const int t = int(rng_.next() % uint32_t(terminals_));
    std::string line =
        terminalSwitch(t) + "[T" + std::to_string(t) + "] message " + std::to_string(n_++) + ":";
    // Appends 1 to 6 random words from kWords.
    for (uint32_t w = 0, words = 1 + rng_.next() % 6; w < words; ++w) {
      line += ' ';
      line += kWords[rng_.next() % (sizeof kWords / sizeof kWords[0])];
    }
    return line + "\n";
  }

 private:
  int terminals_;
  Rng rng_;
  uint64_t n_ = 0;
};

class UntaggedSource : public PrintSource {
 public:
  explicit UntaggedSource(uint32_t seed) : phase_(seed % 200) {}
  std::string next() override {
    // Because |v| ≤ 30000, the value always fits in five digits. The seed only shifts the phase,
    // by 0 to 199 samples.
    const long long v = std::llround(30000 * std::sin(kTwoPi * double(n_++ + phase_) / 250));
    // Every token has five digits, so the host sees whole tokens by their length.
    return (v < 0 ? "-" : "") + format("%05lld", v < 0 ? -v : v) + " ";
  }

 private:
  uint64_t phase_;
  uint64_t n_ = 0;
};

class BurstSource : public PrintSource {
 public:
  explicit BurstSource(uint32_t seed) : rng_(seed) {}
  std::string next() override {
    const int t = int(n_ % 16);
    std::string burst = terminalSwitch(t) + "#" + std::to_string(n_) + ":";
    // The burst grows to between 1024 and 8191 characters before the newline, so a 1024-byte ring
    // wraps at least once per burst.
    const size_t length = 1024 + rng_.next() % (7 * 1024);
    burst.reserve(length + 1);
    while (burst.size() < length) burst += char('a' + (burst.size() + n_) % 26);
    ++n_;
    return burst + "\n";
  }

 private:
  Rng rng_;
  uint64_t n_ = 0;
};

class DemoSource : public PrintSource {
 public:
  explicit DemoSource(uint32_t seed) : numbers_(4, seed), rng_(seed) {}
  std::string next() override {
    // Every 400th message becomes a status line. Terminals rotate 5, 6, 4: n=400 gives 4+1=5, 800
    // gives 6, 1200 gives 4.
    if (++n_ % 400 != 0) return numbers_.next();
    const int t = 4 + int((n_ / 400) % 3);
    const char* states[] = {"idle", "running", "charging", "calibrating"};
    // The bracketed "ms" value is the message counter.
    std::string line = terminalSwitch(t) + "[" + std::to_string(n_) + " ms] ";
    switch (t) {
      case 4:
        return line + "temperature " + format("%.1f", 21.5 + 3 * rng_.unit()) + " C\n";
      case 5:
        return line + "state: " + states[rng_.next() % 4] + "\n";
      default:
        return line + "battery " + format("%lld", 60 + static_cast<long long>(rng_.next() % 40)) + " %\n";
    }
  }

 private:
  NumberSource numbers_;
  Rng rng_;
  uint64_t n_ = 0;
};

}  // namespace

std::string terminalSwitch(int t) {
  static const char kHex[] = "0123456789ABCDEF";
  // Only the low four bits of t select the digit, so t=17 selects terminal 1.
  return std::string{'\xFF', kHex[t & 15]};
}

std::unique_ptr<PrintSource> numberSource(int terminals, uint32_t seed) {
  return std::make_unique<NumberSource>(terminals, seed);
}
std::unique_ptr<PrintSource> textSource(int terminals, uint32_t seed) {
  return std::make_unique<TextSource>(terminals, seed);
}
std::unique_ptr<PrintSource> untaggedSource(uint32_t seed) {
  return std::make_unique<UntaggedSource>(seed);
}
std::unique_ptr<PrintSource> burstSource(uint32_t seed) {
  return std::make_unique<BurstSource>(seed);
}
std::unique_ptr<PrintSource> demoSource(uint32_t seed) {
  return std::make_unique<DemoSource>(seed);
}

}  // namespace tarnvel::dapsim
