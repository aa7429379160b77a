/*
 * Trims a kept text list and its character count from the oldest end. `chars` must be the sum of
 * the list's text sizes.
 */
#include "swd/KeptData.h"

namespace tarnvel::swd {

void dropOldestTexts(QStringList& list, qint64& chars, int maxTexts, int maxChars) {
  // The eighth of slack lets trimming run in batches. With maxTexts 800 nothing happens up to 900
  // texts; at 901 it drops back down to 800.
  if (list.size() <= maxTexts + maxTexts / 8 && chars <= maxChars + maxChars / 8) return;
  int drop = 0;
  while (drop < list.size() && (list.size() - drop > maxTexts || chars > maxChars)) {
    chars -= list[drop].size();
    ++drop;
  }
  list.erase(list.begin(), list.begin() + drop);
}

}  // namespace tarnvel::swd
