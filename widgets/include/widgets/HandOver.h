// The bounded hand-over from a worker thread to the GUI thread. The worker
// puts each item in and waits while `capacity` items are pending; the GUI
// thread takes everything pending at once. Nothing is ever dropped, memory
// stays bounded however slow the GUI thread is for a while, and the GUI
// thread never waits on the worker: it only swaps the pending items out.
//
// push() tells the worker whether the queue was empty: only then does the
// taker need a wake-up, every other push finds one still on its way. The
// tab's lifecycle (TabLifecycle::wake) turns those wake-ups into one batch
// every few milliseconds.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace tarnvel::widgets {

template <class T>
class HandOver {
 public:
  explicit HandOver(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // Waits while the queue is full. False, and nothing queued, once closed.
  bool push(T&& item, bool* wasEmpty) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [this] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    *wasEmpty = queue_.empty();
    queue_.push_back(std::move(item));
    return true;
  }

  // push() without waiting: false, and `item` left as it was, when the
  // queue is full or closed.
  bool tryPush(T& item, bool* wasEmpty) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || queue_.size() >= capacity_) return false;
    *wasEmpty = queue_.empty();
    queue_.push_back(std::move(item));
    return true;
  }

  // push(), then `wake()` when the queue was empty: the one wake-up a batch needs.
  template <class Wake>
  bool push(T&& item, Wake&& wake) {
    bool wasEmpty = false;
    if (!push(std::move(item), &wasEmpty)) return false;
    if (wasEmpty) wake();
    return true;
  }

  template <class Wake>
  bool tryPush(T& item, Wake&& wake) {
    bool wasEmpty = false;
    if (!tryPush(item, &wasEmpty)) return false;
    if (wasEmpty) wake();
    return true;
  }

  // Everything pending, oldest first; wakes a waiting push.
  std::deque<T> takeAll() {
    std::deque<T> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken.swap(queue_);
    }
    notFull_.notify_all();
    return taken;
  }

  // Wakes a waiting push and refuses later ones; what is pending stays to be taken.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    notFull_.notify_all();
  }

  size_t pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }
  size_t capacity() const { return capacity_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable notFull_;
  std::deque<T> queue_;
  const size_t capacity_;
  bool closed_ = false;
};

}  // namespace tarnvel::widgets