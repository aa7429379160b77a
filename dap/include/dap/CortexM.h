// The Cortex-M view of a target: its memory through the AHB-AP, and the
// system registers a reset needs. The core is never halted and its debug
// registers are left alone: the firmware keeps running while it is watched.
#pragma once

#include <cstdint>
#include <vector>

#include "dap/MemAp.h"
#include "dap/TargetMemory.h"

namespace tarnvel::dap {

namespace cortexm {
constexpr uint32_t kCpuid = 0xE000ED00;
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kAircrVectKey = 0x05FA0000;
constexpr uint32_t kAircrSysResetReq = 0x00000004;
constexpr uint32_t kDhcsr = 0xE000EDF0;
constexpr uint32_t kDhcsrSResetSt = 1u << 25;
}  // namespace cortexm

class Session;

class CortexM : public TargetMemory {
 public:
  CortexM(Session& session, MemAp& ap);

  // Reads CPUID through the access port: proves the memory path works.
  void init();
  uint32_t cpuid() const { return cpuid_; }

  void read(uint32_t address, uint8_t* out, size_t length) override { ap_.read(address, out, length); }
  void writeWords(uint32_t address, const uint32_t* words, size_t count) override {
    ap_.writeWords(address, words, count);
  }
  void writeBytes(uint32_t address, const uint8_t* bytes, size_t length) override {
    ap_.writeBytes(address, bytes, length);
  }
  void writeHalfword(uint32_t address, uint16_t value) { ap_.writeHalfword(address, value); }
  std::vector<uint8_t> read(uint32_t address, size_t length);
  uint32_t read32(uint32_t address);
  void write32(uint32_t address, uint32_t value) { writeWords(address, &value, 1); }
  // All items in as few round trips as the probe allows (see MemAp::readList).
  std::vector<std::vector<uint8_t>> readList(const std::vector<ReadItem>& items, uint32_t maxGap = 8) {
    return ap_.readList(items, maxGap);
  }
  // readList() repeated with sweeps in flight together (see MemAp::readListRepeated).
  size_t readListRepeated(const std::vector<ReadItem>& items, ListSweeps& sweeps, uint32_t maxGap = 8) {
    return ap_.readListRepeated(items, sweeps, maxGap);
  }

  // Software reset: AIRCR SYSRESETREQ. The write's own acknowledge may be lost
  // as the reset starts; the debug port is brought up again afterwards.
  void softwareReset();

  Session& session() { return session_; }
  MemAp& ap() { return ap_; }

 private:
  Session& session_;
  MemAp& ap_;
  uint32_t cpuid_ = 0;
};

}  // namespace tarnvel::dap
