// A channel's sample list that keeps only its newest `capacity` values.
// Dropping the oldest value is amortised: the storage is compacted once the
// dropped head reaches the capacity, so appending stays O(1) at any rate.
#pragma once

#include <QVector>
#include <cstdint>

namespace tarnvel::global {

template <typename T>
class BoundedSamples {
 public:
  explicit BoundedSamples(int capacity = 50000) : capacity_(capacity) {}

  void append(T v) {
    data_.append(v);
    if (size() > capacity_) dropFront(1);
  }
  void dropFront(int n);
  void clear() {
    data_.clear();
    head_ = 0;
  }

  int size() const { return data_.size() - head_; }
  bool isEmpty() const { return size() == 0; }
  T at(int i) const { return data_[head_ + i]; }
  T last() const { return data_.last(); }
  const T* begin() const { return data_.constData() + head_; }
  const T* end() const { return data_.constData() + data_.size(); }
  // Values from index `from` on, oldest first.
  QVector<T> mid(int from = 0) const { return data_.mid(head_ + from); }
  int capacity() const { return capacity_; }

 private:
  QVector<T> data_;
  int head_ = 0;
  int capacity_;
};

using SampleList = BoundedSamples<double>;

extern template class BoundedSamples<double>;
extern template class BoundedSamples<uint64_t>;

}  // namespace tarnvel::global
