// Target memory straight over a simulated target's bus, each access under the
// bus lock as a probe access would be; unmapped ranges fault.
#pragma once

#include <mutex>
#include <vector>

#include "dap/TargetMemory.h"
#include "dapsim/Firmware.h"

namespace tarnvel::swd::test {

class BusMemory : public dap::TargetMemory {
 public:
  explicit BusMemory(dapsim::Bus& bus) : bus_(bus) {}
  void read(uint32_t address, uint8_t* out, size_t length) override {
    std::lock_guard<std::mutex> lock(bus_.lock());
    if (!bus_.read(address, out, length)) throw fault(address, length);
  }
  void writeWords(uint32_t address, const uint32_t* words, size_t count) override {
    std::vector<uint8_t> le(count * 4);
    for (size_t i = 0; i < le.size(); ++i) le[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    writeBytes(address, le.data(), le.size());
  }
  void writeBytes(uint32_t address, const uint8_t* bytes, size_t length) override {
    std::lock_guard<std::mutex> lock(bus_.lock());
    if (!bus_.write(address, bytes, length)) throw fault(address, length);
  }

 private:
  static dap::Error fault(uint32_t address, size_t length) {
    return dap::Error(dap::ErrorKind::Fault, "fault", address, uint32_t(length));
  }
  dapsim::Bus& bus_;
};

}  // namespace tarnvel::swd::test
