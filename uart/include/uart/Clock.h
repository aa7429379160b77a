// The monotonic high-resolution clock of the receive thread's time stamps.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarnvel::uart {

inline int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tarnvel::uart
