// What the target's core is doing, read from its Debug Halting Control and
// Status Register (DHCSR, ARMv7-M C1.6.3), so a tab can say that the values it
// shows come from a core that has stopped. The read is one word access through
// the connection (under its lock, beside the worker's own reads), at most a
// few times a second.
#pragma once

#include <cstdint>

#include "dap/TargetMemory.h"

namespace tarnvel::probe {

enum class CoreState { Unknown, Running, Sleeping, Halted, LockedUp, InReset };

namespace dhcsr {
constexpr uint32_t kAddress = 0xE000EDF0;
constexpr uint32_t kSRegRdy = 1u << 16, kSHalt = 1u << 17, kSSleep = 1u << 18, kSLockup = 1u << 19,
                   kSRetireSt = 1u << 24, kSResetSt = 1u << 25;
}  // namespace dhcsr

// The state a DHCSR value shows. S_RESET_ST (sticky, cleared by the read)
// says the core was reset since the last read or is held in reset now; it
// wins, since a reset also ends a lockup or a halt. A lockup wins over a halt
// (a debugger may halt a locked-up core, which stays locked up).
CoreState decodeDhcsr(uint32_t value);

// The tab's label: "内核：运行", "内核：休眠", "内核：停止", "内核：锁死", "内核：复位中";
// empty for Unknown.
const char* coreStateText(CoreState state);

// The read every `intervalMs` milliseconds, with the last state seen.
class CoreStateWatch {
 public:
  static constexpr int64_t kDefaultIntervalMs = 250;
  explicit CoreStateWatch(int64_t intervalMs = kDefaultIntervalMs) : intervalMs_(intervalMs) {}

  // True when a read is due at `nowMs` (a monotonic clock): the first call,
  // then once `intervalMs` has passed since the last read.
  bool due(int64_t nowMs) const { return !readOnce_ || nowMs - lastReadMs_ >= intervalMs_; }

  // When due, reads DHCSR through `memory` (its failures propagate, to be
  // classified like any access of the loop) and returns true when the state
  // differs from the one seen before. Not due: nothing is read, false.
  bool poll(dap::TargetMemory& memory, int64_t nowMs);

  CoreState state() const { return state_; }
  // Forgets the last state (after a reconnection), so the next read reports.
  void reset() { state_ = CoreState::Unknown; }

 private:
  int64_t intervalMs_;
  int64_t lastReadMs_ = 0;
  bool readOnce_ = false;
  CoreState state_ = CoreState::Unknown;
};

// Milliseconds of the monotonic clock, the time base of the watch.
int64_t monotonicMillis();

}  // namespace tarnvel::probe
