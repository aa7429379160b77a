// Firmware scenarios by name, and the thread that runs one beside the target.
//
// Adding a scenario: put a .cpp file in dapsim/src/scenarios/
// with a static registration object,
//
//   static dapsim::ScenarioRegistration reg("print", "print buffer demo",
//       [](const std::string& args) { return std::make_unique<PrintFirmware>(args); });
//
// Every .cpp file in dapsim/src/scenarios/ is compiled into the object library
// `tarnvel_dapsim_scenarios`; link that target (beside tarnvel_dapsim) into any
// program or test that looks scenarios up by name, so the registrations are kept.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dapsim/Firmware.h"

namespace tarnvel::dapsim {

// `args` is what follows the first ':' of "NAME:ARGS" ("" without one).
using FirmwareFactory = std::function<std::unique_ptr<Firmware>(const std::string& args)>;

class ScenarioRegistry {
 public:
  static ScenarioRegistry& instance();
  // False if the name is taken (the first registration stays).
  bool add(const std::string& name, const std::string& description, FirmwareFactory factory);
  // "NAME" or "NAME:ARGS"; null for an unknown name.
  std::unique_ptr<Firmware> create(const std::string& nameAndArgs) const;
  // (name, description) sorted by name.
  std::vector<std::pair<std::string, std::string>> list() const;

 private:
  struct Entry {
    std::string name, description;
    FirmwareFactory factory;
  };
  std::vector<Entry> entries_;
};

struct ScenarioRegistration {
  ScenarioRegistration(const std::string& name, const std::string& description, FirmwareFactory factory) {
    ScenarioRegistry::instance().add(name, description, std::move(factory));
  }
};

// Runs a firmware on its own thread until stop() (or destruction).
class FirmwareRunner {
 public:
  FirmwareRunner() = default;
  ~FirmwareRunner() { stop(); }
  FirmwareRunner(const FirmwareRunner&) = delete;
  FirmwareRunner& operator=(const FirmwareRunner&) = delete;

  void start(std::unique_ptr<Firmware> firmware, Bus& bus);
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::unique_ptr<Firmware> firmware_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The built-in "counters" scenario: global variables in RAM that change over
// time, for the global monitor. Addresses (all in the default RAM):
//   0x20000100 uint32_t tick        +1 every step
//   0x20000104 int32_t  wave        triangle -1000..1000, step 10
//   0x20000108 float    sine        sin(tick / 50.0) * 100
//   0x2000010C int16_t  level       tick % 200 - 100
//   0x2000010E uint8_t  flag        tick / 100 % 2
//   0x20000110 struct { int32_t x; int32_t y; float speed; } pos
//                      x = tick % 1000, y = -(tick % 500), speed = x / 10.0f
//   0x20000120 double   total       sum of sine so far
// One step every `args` milliseconds (default 10). Each step is written under
// the bus lock, so a probe read never sees a half-updated variable.
namespace counters {
constexpr uint32_t kTick = 0x20000100, kWave = 0x20000104, kSine = 0x20000108, kLevel = 0x2000010C,
                   kFlag = 0x2000010E, kPos = 0x20000110, kTotal = 0x20000120;
}

}  // namespace tarnvel::dapsim
