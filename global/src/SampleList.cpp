/*
 * Drops from the front lazily by advancing head_, and compacts the storage only once head_ reaches
 * capacity_ or the end of the data.
 */
#include "global/SampleList.h"

#include <algorithm>

namespace tarnvel::global {

template <typename T>
void BoundedSamples<T>::dropFront(int n) {
  head_ += std::min(n, size());
  if (head_ >= capacity_ || head_ == data_.size()) {
    data_.remove(0, head_);
    head_ = 0;
  }
}

template class BoundedSamples<double>;
template class BoundedSamples<uint64_t>;

}  // namespace tarnvel::global
