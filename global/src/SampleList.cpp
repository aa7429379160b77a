#include "global/SampleList.h"

#include <algorithm>

namespace tarnvel::global {

void SampleList::dropFront(int n) {
  head_ += std::min(n, size());
  if (head_ >= capacity_ || head_ == data_.size()) {
    data_.remove(0, head_);
    head_ = 0;
  }
}

}  // namespace tarnvel::global
