// A channel's sample list that keeps only its newest `capacity` values.
// Dropping the oldest value is amortised: the storage is compacted once the
// dropped head reaches the capacity, so appending stays O(1) at any rate.
#pragma once

#include <QVector>

namespace tarnvel::global {

class SampleList {
 public:
  explicit SampleList(int capacity = 50000) : capacity_(capacity) {}

  void append(double v) {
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
  double at(int i) const { return data_[head_ + i]; }
  double last() const { return data_.last(); }
  const double* begin() const { return data_.constData() + head_; }
  const double* end() const { return data_.constData() + data_.size(); }
  // Values from index `from` on, oldest first.
  QVector<double> mid(int from = 0) const { return data_.mid(head_ + from); }
  int capacity() const { return capacity_; }

 private:
  QVector<double> data_;
  int head_ = 0;
  int capacity_;
};

}  // namespace tarnvel::global
