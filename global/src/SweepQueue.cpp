#include "global/SweepQueue.h"

#include <algorithm>

namespace tarnvel::global {

size_t SweepQueue::capacityFor(int variables, size_t values) {
  return std::clamp<size_t>(values / size_t(std::max(variables, 1)), 16, 4096);
}

bool SweepQueue::push(Sweep&& sweep, bool* wasEmpty) {
  std::unique_lock<std::mutex> lock(mutex_);
  notFull_.wait(lock, [this] { return closed_ || queue_.size() < capacity_; });
  if (closed_) return false;
  *wasEmpty = queue_.empty();
  queue_.push_back(std::move(sweep));
  return true;
}

std::deque<Sweep> SweepQueue::takeAll() {
  std::deque<Sweep> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(queue_);
  }
  notFull_.notify_all();
  return taken;
}

void SweepQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  notFull_.notify_all();
}

size_t SweepQueue::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace tarnvel::global
