/*
 * capacityFor gives the per-variable share of a value budget, clamped to 16–4096 sweeps: 8192
 * values over 4 variables give 2048.
 */
#include "global/SweepQueue.h"

#include <algorithm>

namespace tarnvel::global {

size_t SweepQueue::capacityFor(int variables, size_t values) {
  return std::clamp<size_t>(values / size_t(std::max(variables, 1)), 16, 4096);
}

}  // namespace tarnvel::global
