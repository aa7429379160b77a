// What a simulated firmware sees of the simulated target: its memory, with the
// same lock the debug port's accesses take, so a firmware step and a probe
// access never interleave within one call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarnvel::dapsim {

class Bus {
 public:
  virtual ~Bus() = default;
  // Plain byte access to target memory; false where the range is not mapped.
  // They do not take lock() themselves: hold it around them.
  virtual bool read(uint32_t address, uint8_t* out, size_t length) = 0;
  virtual bool write(uint32_t address, const uint8_t* bytes, size_t length) = 0;
  // Held by every probe access for its duration; a firmware takes it around
  // each step that must look atomic to the probe.
  virtual std::mutex& lock() = 0;
};

// Code that runs beside the target and changes its memory as real firmware
// would. run() is called on a thread of its own and returns when `stop` is set.
class Firmware {
 public:
  virtual ~Firmware() = default;
  virtual void run(Bus& bus, const std::atomic<bool>& stop) = 0;
};

}  // namespace tarnvel::dapsim
