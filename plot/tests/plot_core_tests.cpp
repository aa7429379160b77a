#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "plot/Readout.h"
#include "plot/ValueText.h"
#include "plot/Window.h"

using namespace tarnvel::plot;

TEST(ValueText, ShortestRoundTripWithPointOrExponent) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {-3.25, "-3.25"},
      {1e-05, "1e-05"},
      {1e+16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {0.0001, "0.0001"},  // the lowest value still written positionally
      {0.00012345, "0.00012345"},
      {9999999999999998.0, "9999999999999998.0"},  // just below 1e16
      {123456789012345.6, "123456789012345.6"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e22, "1e+22"},
      {-2.5e-7, "-2.5e-07"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {100.0, "100.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::nan(""), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(floatText(c.v), c.text) << c.text;
    if (std::isfinite(c.v)) {
      EXPECT_EQ(std::strtod(floatText(c.v).c_str(), nullptr), c.v) << c.text;
    }
  }
}

TEST(ValueText, IntegersAndMixedKinds) {
  EXPECT_EQ(valueText(16, true), "16");
  EXPECT_EQ(valueText(-126412, true), "-126412");
  EXPECT_EQ(valueText(4294967295.0, true), "4294967295");
  EXPECT_EQ(valueText(16, false), "16.0");
  // A value flagged integer that is not integral still prints honestly.
  EXPECT_EQ(valueText(0.5, true), "0.5");
  EXPECT_EQ(valueText(1e300, true), "1e+300");
  EXPECT_EQ(differenceValueText(3, false, 10, false), "7");
  EXPECT_EQ(differenceValueText(3, false, 10, true), "7.0");
  EXPECT_EQ(differenceValueText(0.5, true, 0.25, true), "-0.25");
}

TEST(WindowRules, TimeWindowStartsAtLowerBound) {
  const QVector<double> x{0.0, 1.0, 2.0, 3.0, 3.0, 4.0, 25.0, 30.0};
  struct Case {
    QVector<double> x;
    double span;
    int start;
  };
  const Case cases[] = {
      {x, 20, 6},                         // newest 30 > 20: first x >= 10
      {x, 27, 4 - 1},                     // first x >= 3 is index 3 (duplicates: the first one)
      {x, 30, 0},                         // newest not above the span: whole list
      {x, 120, 0},                        //
      {{}, 5, 0},                         // empty list
      {{7.0}, 5, 0},                      // one sample is always its own window
      {{1, 2, 3, 10, 20.5, 25.5}, 5, 4},  // exactly newest - span is included
  };
  for (const Case& c : cases) EXPECT_EQ(timeWindowStart(c.x, c.span), c.start) << c.span;

  const Window w = timeWindow(x, {10, 11, 12, 13, 14, 15, 16, 17}, 20, false, {1, 0, 1, 0, 1, 0, 1, 0});
  EXPECT_EQ(w.x, (QVector<double>{25.0, 30.0}));
  EXPECT_EQ(w.y, (QVector<double>{16, 17}));
  EXPECT_TRUE(w.isFloating(0));
  EXPECT_FALSE(w.isFloating(1));
}

TEST(WindowRules, CountWindowKeepsIndicesAsX) {
  EXPECT_EQ(countWindowStart(5, 1000), 0);
  EXPECT_EQ(countWindowStart(1000, 1000), 0);
  EXPECT_EQ(countWindowStart(1001, 1000), 1);
  const Window w = countWindow({5, 6, 7, 8, 9}, 3);
  EXPECT_EQ(w.x, (QVector<double>{2, 3, 4}));
  EXPECT_EQ(w.y, (QVector<double>{7, 8, 9}));
  const Window all = countWindow({5, 6}, 3);
  EXPECT_EQ(all.x, (QVector<double>{0, 1}));
}

TEST(PickIndex, RulesPerTab) {
  const QVector<double> x{1.0, 2.0, 4.0, 4.0, 8.0};
  struct Case {
    double mx;
    int atOrRight;
    int nearest;
  };
  const Case cases[] = {
      {0.5, 0, 0},  // left of every sample
      {9.0, 4, 4},  // right of every sample
      {1.0, 0, 0},  // on a sample
      {2.2, 2, 1},  // nearer the earlier sample: UART still takes the later one
      {3.0, 2, 1},  // exactly midway: the earlier one
      {3.5, 2, 2},  //
      {4.0, 2, 2},  // duplicates: the first of them
      {6.0, 4, 3},  // midway after duplicates: the earlier neighbour of the pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pickIndex(x, c.mx, PickRule::AtOrRight), c.atOrRight) << c.mx;
    EXPECT_EQ(pickIndex(x, c.mx, PickRule::Nearest), c.nearest) << c.mx;
  }
  EXPECT_EQ(pickIndex({5.0}, 1.0, PickRule::Nearest), 0);
  EXPECT_EQ(pickIndex({5.0}, 9.0, PickRule::AtOrRight), 0);
  EXPECT_EQ(pickIndex({}, 1.0, PickRule::AtOrRight), -1);
}

namespace {

Window win(QVector<double> x, QVector<double> y, bool floating = false) {
  Window w;
  w.x = std::move(x);
  w.y = std::move(y);
  w.floating = floating;
  return w;
}

}  // namespace

TEST(FindNearest, TimeAxisChannelsAndTies) {
  Windows drawn;
  drawn[0] = win({0, 1, 2}, {10, 20, 30});
  drawn[3] = win({0, 1, 2}, {30, 20, 10});
  drawn[5] = win({0.5}, {1.5}, true);

  // Equally near: the lower channel wins.
  auto h = findNearest(drawn, {0, 3}, 1.0, 20.0, PickRule::AtOrRight);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->channel, 0);
  // The nearer channel in y wins; UART picks x = 2 for mx = 1.1.
  h = findNearest(drawn, {0, 3}, 1.1, 12.0, PickRule::AtOrRight);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->channel, 3);
  EXPECT_EQ(h->x, 2.0);
  EXPECT_EQ(h->y, 10.0);
  // A one-sample window snaps to its sample and carries its kind.
  h = findNearest(drawn, {5}, -4.0, 100.0, PickRule::Nearest);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->x, 0.5);
  EXPECT_TRUE(h->floating);
  // Candidates without drawn windows, or none at all: no result.
  EXPECT_FALSE(findNearest(drawn, {1, 2}, 1.0, 1.0, PickRule::Nearest));
  EXPECT_FALSE(findNearest(drawn, {}, 1.0, 1.0, PickRule::Nearest));
  EXPECT_FALSE(findNearest(drawn, {0}, std::nan(""), 1.0, PickRule::Nearest));
}

TEST(FindNearest, IndexRuleWithUntaggedChannel) {
  const int untagged = 16;
  Windows drawn;
  drawn[1] = win({0, 1, 2, 3}, {5, 6, 7, 8});
  drawn[2] = win({0, 1, 2, 3}, {9, 9, 9, 9});
  drawn[untagged] = win({0, 1}, {7, 4});

  // mx 2.9 truncates to 2; terminal 1 has y 7 there (distance 0) but the
  // untagged channel, clamped to its last x (1), has y 4 at distance 3.
  auto h = findNearest(drawn, {1, 2}, 2.9, 7.0, PickRule::Index, untagged);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->channel, 1);
  EXPECT_EQ(h->x, 2.0);
  // A tie between the best terminal and the untagged channel goes to the untagged one.
  h = findNearest(drawn, {1, 2}, 1.0, 5.0, PickRule::Index, untagged);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->channel, untagged);
  EXPECT_EQ(h->y, 4.0);
  // No terminal: the untagged channel alone, clamped.
  h = findNearest(drawn, {}, -3.0, 0.0, PickRule::Index, untagged);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->channel, untagged);
  EXPECT_EQ(h->x, 0.0);
  // Terminals on different x ranges: the index of the first is missing from the second.
  drawn[4] = win({10, 11}, {1, 1});
  EXPECT_FALSE(findNearest(drawn, {1, 4}, 2.0, 1.0, PickRule::Index));
  EXPECT_FALSE(findNearest(Windows{}, {}, 2.0, 1.0, PickRule::Index, untagged));
}

TEST(Readout, CursorTexts) {
  struct Case {
    XUnit unit;
    double x;
    const char* text;
  };
  const Case cases[] = {
      {XUnit::Seconds, 61.0, "x = 1min1.0000s,y = 5"},
      {XUnit::Seconds, 60.0, "x = 60.0000s,y = 5"},
      {XUnit::Seconds, 0.5, "x = 0.5000s,y = 5"},
      {XUnit::Seconds, 125.25, "x = 2min5.2500s,y = 5"},
      {XUnit::Index, 12.0, "x = 12,y = 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(cursorText(c.unit, c.x, "5"), QString::fromUtf8(c.text));
}

TEST(Readout, MeasurementTextsPickTheirUnit) {
  struct Case {
    PointRole role;
    XUnit unit;
    double x;
    const char* text;
  };
  const Case cases[] = {
      {PointRole::A, XUnit::Seconds, 60.0, "A点位置：<span style='color: red'>x=60.0000s,y=7</span>"},
      {PointRole::A, XUnit::Seconds, 60.5, "A点位置：<span style='color: red'>x=1min0.5000s,y = 7</span>"},
      {PointRole::B, XUnit::Seconds, 60.5, "B点位置：<span style='color: red'>x=1min0.5000s,y=7</span>"},
      {PointRole::A, XUnit::Seconds, 1.0, "A点位置：<span style='color: red'>x=1000.0ms,y=7</span>"},
      {PointRole::B, XUnit::Seconds, 0.0005, "B点位置：<span style='color: red'>x=500us,y=7</span>"},
      {PointRole::A, XUnit::Seconds, 0.0, "A点位置：<span style='color: red'>x=0us,y=7</span>"},
      {PointRole::A, XUnit::Seconds, 0.0000009, "A点位置：<span style='color: red'>x=0us,y=7</span>"},
      {PointRole::Difference, XUnit::Seconds, 0.0000004, "差值：<span style='color: red'>x=0us,y=7</span>"},
      {PointRole::Difference, XUnit::Seconds, 0.0000009, "差值：<span style='color: red'>x=1us,y=7</span>"},
      {PointRole::Difference, XUnit::Seconds, -0.5, "差值：<span style='color: red'>x=-500.0ms,y=7</span>"},
      {PointRole::Difference, XUnit::Seconds, -75.0, "差值：<span style='color: red'>x=-75.0000s,y=7</span>"},
      {PointRole::Difference, XUnit::Seconds, 75.0,
       "差值：<span style='color: red'>x=1min15.0000s,y=7</span>"},
      {PointRole::A, XUnit::Index, 3.0, "A点位置：<span style='color: red'>x=3,y = 7</span>"},
      {PointRole::B, XUnit::Index, 9.0, "B点位置：<span style='color: red'>x=9,y=7</span>"},
      {PointRole::Difference, XUnit::Index, -6.0, "差值：<span style='color: red'>x=-6,y=7</span>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pointText(c.role, c.unit, c.x, "7"), QString::fromUtf8(c.text)) << c.x;
}
