// Target memory over a byte array for the reader's tests: every access is
// logged, accesses outside the array fault, and failures can be queued.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "dap/TargetMemory.h"

namespace tarnvel::swd::test {

// Implements the target-memory interface over a byte vector that starts at base_, with the access
// log and error queue as public fields for tests to inspect and set.
class ArrayMemory : public dap::TargetMemory {
 public:
  struct Op {
    char kind;  // 'r' read, 'w' word write, 'b' byte write
    uint32_t address;
    size_t length;
    // Comparing all three fields lets tests check ops against a whole expected list.
    bool operator==(const Op& o) const {
      return kind == o.kind && address == o.address && length == o.length;
    }
  };

  // Every byte starts as fill, so bytes never written show up with that pattern.
  ArrayMemory(uint32_t base, size_t size, uint8_t fill = 0xA5) : base_(base), bytes_(size, fill) {}

  void read(uint32_t address, uint8_t* out, size_t length) override {
    access('r', address, length);
    std::memcpy(out, at(address), length);
    // onRead runs after the copy, so a test can change memory between one read and the next.
    if (onRead) onRead(address, length);
  }
  void writeWords(uint32_t address, const uint32_t* words, size_t count) override {
    // An unaligned word write throws before the queued-error check, the range check and logging.
    if (address % 4) throw dap::Error(dap::ErrorKind::Other, "unaligned word write");
    access('w', address, count * 4);
    // Words are stored little-endian through putWord.
    for (size_t i = 0; i < count; ++i) putWord(address + uint32_t(4 * i), words[i]);
  }
  void writeBytes(uint32_t address, const uint8_t* bytes, size_t length) override {
    access('b', address, length);
    std::memcpy(at(address), bytes, length);
  }

  // put, putWord and word touch bytes directly, without logging, queued errors or range checks, so
  // tests can prepare and inspect memory.
  void put(uint32_t address, const void* data, size_t length) { std::memcpy(at(address), data, length); }
  void put(uint32_t address, const std::string& s) { put(address, s.data(), s.size()); }
  void putWord(uint32_t address, uint32_t w) {
    uint8_t le[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    put(address, le, 4);
  }
  uint32_t word(uint32_t address) const {
    const uint8_t* p = bytes_.data() + (address - base_);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  // A descriptor at `descriptor`: sName, pBuffer, SizeOfBuffer, WrOff, RdOff, Flags.
  void putRing(uint32_t descriptor, uint32_t pBuffer, uint32_t size, uint32_t wrOff, uint32_t rdOff) {
    // The name pointer and Flags are written as zero.
    const uint32_t words[6] = {0, pBuffer, size, wrOff, rdOff, 0};
    for (int i = 0; i < 6; ++i) putWord(descriptor + 4 * i, words[i]);
  }

  std::vector<Op> ops;
  std::deque<dap::Error> failNext;  // thrown by the next accesses, one each
  std::function<void(uint32_t, size_t)> onRead;

 private:
  void access(char kind, uint32_t address, size_t length) {
    // A queued error is thrown before the range check and before logging, so the failed access
    // leaves no Op.
    if (!failNext.empty()) {
      dap::Error e = failNext.front();
      failNext.pop_front();
      throw e;
    }
    // The end is computed in 64 bits so that address + length cannot wrap and pass. For example,
    // with base 0x1000 and size 16, address 0x100C with length 4 passes and with length 5 faults.
    if (address < base_ || uint64_t(address) + length > uint64_t(base_) + bytes_.size()) {
      throw dap::Error(dap::ErrorKind::Fault, "fault", address, uint32_t(length));
    }
    ops.push_back({kind, address, length});
  }
  uint8_t* at(uint32_t address) { return bytes_.data() + (address - base_); }

  uint32_t base_;
  std::vector<uint8_t> bytes_;
};

}  // namespace tarnvel::swd::test
