// The channel lists' rules without the tab: the cap, the first redraw after an
// opening, and the cut of records stamped before a clear.
#include <gtest/gtest.h>

#include "uart/ChannelData.h"

namespace tarnvel::uart {
namespace {

Frame frame(std::initializer_list<int64_t> values, double stamp) {
  Frame f;
  f.count = 0;
  for (int64_t v : values) {
    f.values[size_t(f.count)] = v;
    f.stamps[size_t(f.count)] = stamp;
    ++f.count;
  }
  return f;
}

TEST(ChannelData, ACapKeepsTheNewestValuesOfThatChannelOnly) {
  ChannelData d;
  d.MaxSaveCount = 8;  // below the usual keep: the cap itself is kept
  QVector<Frame> frames;
  for (int i = 0; i < 9; ++i) frames.append(frame({i, i}, i));
  frames.append(frame({9}, 9));  // channel 1 gets no value
  d.append(frames);
  EXPECT_EQ(d.values(0), (QVector<double>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(d.stamps(0), (QVector<double>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(d.values(1), (QVector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(d.values(2).isEmpty());
  EXPECT_EQ(d.channelValues().size(), kMaxChannels);
}

TEST(ChannelData, RedrawRules) {
  const struct {
    const char* what;
    int isfirstdraw;
    bool is_clear;
    QVector<double> stamps;
    bool draws;
    QVector<double> kept;  // channel 0's stamps afterwards
  } rows[] = {
      {"first redraw drops the first sample, draws nothing", 0, false, {1, 2, 3}, false, {2, 3}},
      {"after a clear: cut at the first backward step", 1, true, {5, 5.1, 0.01, 0.02, 0.0}, true, {0.01, 0.02, 0.0}},
      {"no clear: nothing cut", 1, false, {5, 0.01}, true, {5, 0.01}},
      {"after a clear, no backward step: nothing cut", 1, true, {1, 2}, true, {1, 2}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ChannelData d;
    d.isfirstdraw = r.isfirstdraw;
    d.is_clear = r.is_clear;
    QVector<Frame> frames;
    for (double t : r.stamps) frames.append(frame({int64_t(t * 100)}, t));
    d.append(frames);
    d.values(1).append(7);  // a channel not drawn is left alone
    EXPECT_EQ(d.prepareRedraw({0}), r.draws);
    EXPECT_EQ(d.stamps(0), r.kept);
    EXPECT_EQ(d.values(0).size(), r.kept.size());
    EXPECT_EQ(d.values(1).size(), 1);
    EXPECT_FALSE(d.is_clear && r.draws);
  }
}

}  // namespace
}  // namespace tarnvel::uart
