/*
 * Holds, for each of the ten channels, a list of values and a parallel list of time stamps. append
 * feeds decoded frames in and caps every list at MaxSaveCount. prepareRedraw trims the lists
 * before each waveform draw, using the isfirstdraw and is_clear flags that the tab sets.
 * channelValues copies the lists out for export.
 */
#include "uart/ChannelData.h"

#include <algorithm>

namespace tarnvel::uart {

ChannelData::ChannelData() {
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    // operator[] inserts an empty list for every channel up front, so each channel has an entry
    // before any frame arrives.
    data_sum_1[drawKey(ch)];
    time_sum[timeKey(ch)];
  }
}

void ChannelData::append(const QVector<Frame>& frames) {
  // The list pointers are looked up once per batch rather than once per value. They stay valid
  // because nothing is inserted into either map during the loop.
  QVector<double>* vals[kMaxChannels];
  QVector<double>* stamp[kMaxChannels];
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    vals[ch] = &values(ch);
    stamp[ch] = &stamps(ch);
  }
  for (const Frame& f : frames) {
    for (int j = 0; j < f.count && j < kMaxChannels; ++j) {
      vals[j]->append(static_cast<double>(f.values[static_cast<size_t>(j)]));
      stamp[j]->append(f.stamps[static_cast<size_t>(j)]);
      // Past the cap, the oldest values are dropped so that only the newest min(kKeepAfterCut,
      // MaxSaveCount) remain. The stamp list drops the same count, bounded by its own size.
      if (vals[j]->size() > MaxSaveCount) {
        const int drop = vals[j]->size() - std::min(kKeepAfterCut, MaxSaveCount);
        vals[j]->remove(0, drop);
        stamp[j]->remove(0, std::min(drop, stamp[j]->size()));
      }
    }
  }
}

void ChannelData::clearLists() {
  for (auto& l : data_sum_1) l.clear();
  for (auto& l : time_sum) l.clear();
}

bool ChannelData::prepareRedraw(const QVector<int>& channels) {
  // First draw after an opening or a type change: each selected channel loses its first point, and
  // this draw is skipped by returning false.
  if (isfirstdraw == 0) {
    isfirstdraw = 1;
    for (int ch : channels) {
      auto& v = values(ch);
      auto& t = stamps(ch);
      if (!v.isEmpty()) v.removeFirst();
      if (!t.isEmpty()) t.removeFirst();
    }
    return false;
  }
  // After a Clear, the stamps restart near zero while older ones may remain. The lists are cut
  // just after the first descent. For example, stamps 5.0 5.1 0.2 0.3 give i = 1, which removes
  // two entries and leaves 0.2 0.3.
  if (is_clear) {
    is_clear = false;
    for (int ch : channels) {
      auto& v = values(ch);
      auto& t = stamps(ch);
      for (int i = 0; i + 1 < t.size(); ++i) {
        if (t[i] > t[i + 1]) {
          t.remove(0, i + 1);
          v.remove(0, std::min(i + 1, v.size()));
          break;
        }
      }
    }
  }
  return true;
}

QVector<QVector<double>> ChannelData::channelValues() const {
  QVector<QVector<double>> out;
  for (int ch = 0; ch < kMaxChannels; ++ch) out.append(valuesOf(ch));
  return out;
}

}  // namespace tarnvel::uart
