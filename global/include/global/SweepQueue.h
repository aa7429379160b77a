// The hand-over of sweeps from the sampling thread to the GUI thread, bounded:
// the thread puts each sweep in and waits while `capacity` sweeps are pending;
// the GUI thread takes everything pending at once. Nothing is ever dropped,
// and memory stays bounded however slow the GUI thread is for a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "global/MonitorData.h"

namespace tarnvel::global {

class SweepQueue {
 public:
  explicit SweepQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // A capacity that keeps about `values` variable samples pending for sweeps of `variables`.
  static size_t capacityFor(int variables, size_t values = 1 << 16);

  // Waits while the queue is full. False, and nothing queued, once closed.
  // `wasEmpty` tells the caller that the taker needs a wake-up: every other
  // push finds one still on its way.
  bool push(Sweep&& sweep, bool* wasEmpty);
  // Everything pending, oldest first.
  std::deque<Sweep> takeAll();
  // Wakes a waiting push and refuses later ones.
  void close();

  size_t pending() const;
  size_t capacity() const { return capacity_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable notFull_;
  std::deque<Sweep> queue_;
  size_t capacity_;
  bool closed_ = false;
};

}  // namespace tarnvel::global
