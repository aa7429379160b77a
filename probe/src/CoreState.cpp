/*
 * Turns the debug halting control and status register (DHCSR) word into a core state, gives each
 * state its display text, and polls that register through target memory at most once per interval.
 * CoreStateWatch::poll reads four bytes, assembles them little-endian, decodes them and returns
 * true only when the state changes; monotonicMillis gives the steady-clock milliseconds that poll
 * takes as nowMs.
 */
#include "probe/CoreState.h"

#include <chrono>

namespace tarnvel::probe {

// The bits are tested in priority order. For example, reset|lockup|halt gives InReset and
// lockup|halt gives LockedUp. A word with none of the four bits set is Running.
CoreState decodeDhcsr(uint32_t value) {
  if (value & dhcsr::kSResetSt) return CoreState::InReset;
  if (value & dhcsr::kSLockup) return CoreState::LockedUp;
  if (value & dhcsr::kSHalt) return CoreState::Halted;
  if (value & dhcsr::kSSleep) return CoreState::Sleeping;
  return CoreState::Running;
}

const char* coreStateText(CoreState state) {
  switch (state) {
    case CoreState::Running: return "内核：运行";
    case CoreState::Sleeping: return "内核：休眠";
    case CoreState::Halted: return "内核：停止";
    case CoreState::LockedUp: return "内核：锁死";
    case CoreState::InReset: return "内核：复位中";
    case CoreState::Unknown: break;
  }
  // Unknown falls through to the empty string.
  return "";
}

bool CoreStateWatch::poll(dap::TargetMemory& memory, int64_t nowMs) {
  if (!due(nowMs)) return false;
  // Counted as read even when the read fails: a target that refuses the
  // register is not asked again at every pass.
  readOnce_ = true;
  lastReadMs_ = nowMs;
  uint8_t bytes[4];
  // A throw here propagates after the time is recorded, so state_ is kept and the next read waits
  // a full interval.
  memory.read(dhcsr::kAddress, bytes, sizeof bytes);
  // Little-endian: bytes {0x03, 0x00, 0x03, 0x00} give 0x00030003.
  const uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                         uint32_t(bytes[3]) << 24;
  const CoreState now = decodeDhcsr(value);
  if (now == state_) return false;
  state_ = now;
  return true;
}

int64_t monotonicMillis() {
  using namespace std::chrono;
  // steady_clock never goes back, so differences of these values are true elapsed times; the epoch
  // itself means nothing.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace tarnvel::probe
