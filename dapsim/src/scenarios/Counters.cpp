// The "counters" scenario: a handful of globals that change over time, laid out
// as Scenario.h documents, for watching with the global monitor.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "dapsim/Scenario.h"

namespace tarnvel::dapsim {
namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t bitsOf(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// Each period advances tick and rewrites the whole 0x28-byte block of derived values with one bus
// write under the bus lock, so the block is never left half updated.
class CountersFirmware : public Firmware {
 public:
  explicit CountersFirmware(int periodMs) : periodMs_(periodMs) {}

  void run(Bus& bus, const std::atomic<bool>& stop) override {
    uint32_t tick = 0;
    double total = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      ++tick;
      // Triangle wave from -1000 to 1000 and back over 400 ticks; tick 250 gives phase 250 and
      // (400-250)*10-1000 = 500.
      int32_t phase = int32_t(tick % 400);
      int32_t wave = (phase < 200 ? phase : 400 - phase) * 10 - 1000;
      float sine = float(std::sin(tick / 50.0) * 100.0);
      total += sine;
      // level steps from -100 to 99, and flag toggles every 100 ticks.
      int16_t level = int16_t(int32_t(tick % 200) - 100);
      uint8_t flag = uint8_t(tick / 100 % 2);
      int32_t x = int32_t(tick % 1000), y = -int32_t(tick % 500);
      float speed = float(x) / 10.0f;

      uint8_t block[0x28] = {};  // 0x20000100 .. 0x20000127
      put32(block + 0x00, tick);
      put32(block + 0x04, uint32_t(wave));
      put32(block + 0x08, bitsOf(sine));
      block[0x0C] = uint8_t(level);
      block[0x0D] = uint8_t(uint16_t(level) >> 8);
      block[0x0E] = flag;
      put32(block + 0x10, uint32_t(x));
      put32(block + 0x14, uint32_t(y));
      put32(block + 0x18, bitsOf(speed));
      // The running double total is stored as two little-endian words, low word first.
      uint64_t totalBits;
      std::memcpy(&totalBits, &total, 8);
      put32(block + 0x20, uint32_t(totalBits));
      put32(block + 0x24, uint32_t(totalBits >> 32));
      {
        std::lock_guard<std::mutex> guard(bus.lock());
        bus.write(counters::kTick, block, sizeof block);
      }
      // Deadlines advance by whole periods, so timing does not drift; sleeping in slices of at
      // most 20 ms lets a stop request be noticed quickly.
      next += std::chrono::milliseconds(periodMs_);
      while (!stop && std::chrono::steady_clock::now() < next)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(periodMs_, 20)));
    }
  }

 private:
  int periodMs_;
};

ScenarioRegistration registration("counters", "globals in RAM that change over time (args: period in ms)",
                                  [](const std::string& args) -> std::unique_ptr<Firmware> {
                                    // atoi returns 0 for unparsable text, and 0 or any period
                                    // outside 1 to 60000 falls back to 10 ms.
                                    int period = args.empty() ? 10 : std::atoi(args.c_str());
                                    if (period < 1 || period > 60000) period = 10;
                                    return std::make_unique<CountersFirmware>(period);
                                  });

}  // namespace
}  // namespace tarnvel::dapsim
