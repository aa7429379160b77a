// A stop request that a blocked wait can see. The flag is what the command
// layer checks between packets; the wake-up handle (one end of a pipe, on
// POSIX systems) becomes readable when the stop is requested, so a transport
// waiting in poll() for a probe that has gone silent wakes at once instead of
// waiting out its time-out.
#pragma once

#include <atomic>

namespace tarnvel::dap {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Safe from any thread; never blocks. Requests after the first change nothing.
  void request();
  bool requested() const { return requested_.load(); }
  // Readable once the stop is requested (and for good); -1 where there is no
  // such handle (Windows), where waits look at requested() now and then.
  int waitHandle() const { return readFd_; }

 private:
  std::atomic<bool> requested_{false};
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace tarnvel::dap
