// How much of the received data the SWD print keeps for its export and its
// waveform: the newest values up to a cap per terminal (and for untagged
// input), the oldest dropped beyond it, so a board left printing for days
// does not run the machine out of memory. The automatic log keeps everything.
//
// At the caps, 16 terminals and the untagged list hold about
//   numbers: 17 x 500000 x (8 plot + 1 flag + 8 export) bytes  ~ 145 MB
//   texts:   17 x (2000000 characters x 2 + 100000 x ~32 bytes) ~ 122 MB
// (twice that at worst while a list's storage grows), well under 1 GiB.
#pragma once

#include <QStringList>
#include <QVector>

namespace tarnvel::swd {

inline constexpr int kKeptValues = 500000;       // numbers per list
inline constexpr int kKeptTexts = 100000;        // texts per list
inline constexpr int kKeptTextChars = 2000000;   // characters of texts per list

// Drops the oldest values beyond `cap` once the list has grown an eighth past
// it (so the cost of the move spreads over many appends); returns how many.
template <typename T>
int dropOldest(QVector<T>& list, int cap) {
  if (list.size() <= cap + cap / 8) return 0;
  const int drop = list.size() - cap;
  list.remove(0, drop);
  return drop;
}

// Texts: the newest at most `maxTexts` texts of at most `maxChars`
// characters in all; `chars` is the list's running character count, kept up
// to date by the caller's appends and by this call.
void dropOldestTexts(QStringList& list, qint64& chars, int maxTexts = kKeptTexts, int maxChars = kKeptTextChars);

}  // namespace tarnvel::swd
