// A dapsim::Bus over one plain byte array, for driving a firmware without the
// simulated probe.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "dapsim/Firmware.h"

namespace tarnvel::dapsim {

// An address maps to base_ plus an offset into bytes_. An access must lie wholly inside; otherwise
// it fails with nothing copied.
class MemoryBus : public Bus {
 public:
  MemoryBus(uint32_t base, size_t size) : base_(base), bytes_(size, 0) {}
  bool read(uint32_t address, uint8_t* out, size_t length) override {
    if (!inside(address, length)) return false;
    std::memcpy(out, bytes_.data() + (address - base_), length);
    return true;
  }
  bool write(uint32_t address, const uint8_t* bytes, size_t length) override {
    if (!inside(address, length)) return false;
    std::memcpy(bytes_.data() + (address - base_), bytes, length);
    return true;
  }
  std::mutex& lock() override { return mutex_; }

 private:
  bool inside(uint32_t address, size_t length) const {
    // Uses 64-bit sums, so a span ending at the top of the address space cannot wrap.
    return address >= base_ && uint64_t(address) + length <= uint64_t(base_) + bytes_.size();
  }
  uint32_t base_;
  std::vector<uint8_t> bytes_;
  std::mutex mutex_;
};

}  // namespace tarnvel::dapsim
