/*
 * Cuts the newest part of a channel's samples into a Window, either by x span or by sample count,
 * and finds the drawn sample under the mouse. timeWindow and countWindow slice x, y and the
 * per-sample floating flags at one shared start index. findNearest then searches those Windows:
 * pickIndex chooses a sample by x for the AtOrRight and Nearest rules, and findByIndex matches
 * whole-number x positions for the Index rule. Every search is a binary search, so x must be
 * ascending.
 */
#include "plot/Window.h"

#include <algorithm>
#include <cmath>

namespace tarnvel::plot {

int timeWindowStart(const QVector<double>& x, double span) {
  if (x.isEmpty()) return 0;
  const double newest = x.last();
  // The negated test also returns 0 when newest is NaN. For example, with 30 as the newest x and a
  // span of 20, the window starts at the first x that is 10 or more.
  if (!(newest > span)) return 0;
  return static_cast<int>(std::lower_bound(x.begin(), x.end(), newest - span) - x.begin());
}

int countWindowStart(int length, int count) {
  if (count < 0) count = 0;
  return length > count ? length - count : 0;
}

namespace {

QVector<bool> sliceFlags(const QVector<bool>& flags, int start, int len) {
  if (flags.isEmpty()) return {};
  QVector<bool> out(len, false);
  // Flags shorter than the window leave the remaining entries false; an empty flag list stays
  // empty.
  for (int i = 0; i < len && start + i < flags.size(); ++i) out[i] = flags[start + i];
  return out;
}

}  // namespace

Window timeWindow(const QVector<double>& x, const QVector<double>& y, double span, bool floating,
                  const QVector<bool>& floatingAt) {
  Window w;
  w.floating = floating;
  const int len = std::min(x.size(), y.size());
  // Searching x.mid(0, len) keeps the start among samples that also have a y.
  const int start = std::min(timeWindowStart(x.mid(0, len), span), len);
  w.x = x.mid(start, len - start);
  w.y = y.mid(start, len - start);
  w.floatingAt = sliceFlags(floatingAt, start, len - start);
  return w;
}

Window countWindow(const QVector<double>& y, int count, bool floating, const QVector<bool>& floatingAt,
                   double firstX) {
  Window w;
  w.floating = floating;
  const int start = countWindowStart(y.size(), count);
  const int len = y.size() - start;
  w.y = y.mid(start, len);
  w.x.resize(len);
  // x is firstX plus the sample's index in the whole list; for example, 5 samples with count 3 and
  // firstX 0 give x 2, 3 and 4.
  for (int i = 0; i < len; ++i) w.x[i] = firstX + start + i;
  w.floatingAt = sliceFlags(floatingAt, start, len);
  return w;
}

int pickIndex(const QVector<double>& x, double mx, PickRule rule) {
  if (x.isEmpty()) return -1;
  const int last = x.size() - 1;
  if (mx > x[last]) return last;
  if (mx < x[0]) return 0;
  // x[0] <= mx <= x[last]: lb is the first index with x >= mx, and it exists.
  const int lb = static_cast<int>(std::lower_bound(x.begin(), x.end(), mx) - x.begin());
  if (rule == PickRule::AtOrRight || lb == 0) return lb;
  // The first neighbour pair with x[i] <= mx <= x[i+1] is (lb - 1, lb).
  const int i = lb - 1;
  // A tie goes to the earlier sample: mx 3 between x 2 and x 4 gives index 1.
  return (mx - x[i] <= x[lb] - mx) ? i : lb;
}

namespace {

// Index of the sample at x == k (sample positions are whole numbers), or -1.
int indexOfX(const Window& w, double k) {
  auto it = std::lower_bound(w.x.begin(), w.x.end(), k);
  if (it == w.x.end() || *it != k) return -1;
  return static_cast<int>(it - w.x.begin());
}

double clampToWindow(const Window& w, double k) {
  if (k >= w.x.last()) return w.x.last();
  if (k <= w.x.first()) return w.x.first();
  return k;
}

std::optional<Hit> findByIndex(const Windows& drawn, const QVector<int>& candidates, double mx, double my,
                               int extra) {
  // Truncation goes toward zero, so mx 2.9 picks x 2.
  const double k = std::trunc(mx);
  QVector<int> terms;
  for (int ch : candidates) {
    auto it = drawn.constFind(ch);
    if (it != drawn.constEnd() && !it->x.isEmpty()) terms.append(ch);
  }
  const Window* extraWin = nullptr;
  if (extra >= 0) {
    auto it = drawn.constFind(extra);
    if (it != drawn.constEnd() && !it->x.isEmpty()) extraWin = &*it;
  }
  auto hitAt = [](int ch, const Window& w, int idx) {
    return Hit{ch, w.x[idx], w.y[idx], w.isFloating(idx)};
  };
  if (terms.isEmpty()) {
    if (!extraWin) return std::nullopt;
    const int j = indexOfX(*extraWin, clampToWindow(*extraWin, k));
    if (j < 0) return std::nullopt;
    return hitAt(extra, *extraWin, j);
  }
  // The first candidate's window clamps the index for every candidate. If any candidate has no
  // sample at that x, the whole pick fails.
  const double i = clampToWindow(drawn[terms.first()], k);
  std::optional<Hit> best;
  double bestDist = 0;
  for (int ch : terms) {
    const Window& w = *drawn.constFind(ch);
    const int idx = indexOfX(w, i);
    if (idx < 0) return std::nullopt;
    const double d = std::fabs(my - w.y[idx]);
    if (!best || d < bestDist) {
      best = hitAt(ch, w, idx);
      bestDist = d;
    }
  }
  if (!extraWin) return best;
  const int j = indexOfX(*extraWin, clampToWindow(*extraWin, k));
  if (j < 0) return best;
  // Only a strictly smaller distance keeps the candidate; a tie goes to the extra channel.
  if (bestDist < std::fabs(my - extraWin->y[j])) return best;
  return hitAt(extra, *extraWin, j);
}

}  // namespace

std::optional<Hit> findNearest(const Windows& drawn, const QVector<int>& candidates, double mx, double my,
                               PickRule rule, int extraChannel) {
  if (!std::isfinite(mx) || !std::isfinite(my)) return std::nullopt;
  if (rule == PickRule::Index) return findByIndex(drawn, candidates, mx, my, extraChannel);
  std::optional<Hit> best;
  double bestDist = 0;
  for (int ch : candidates) {
    auto it = drawn.constFind(ch);
    if (it == drawn.constEnd()) continue;
    const Window& w = *it;
    const int idx = pickIndex(w.x, mx, rule);
    // An index beyond y is skipped. Because only a strictly smaller distance replaces best, ties
    // go to the channel listed earlier in candidates.
    if (idx < 0 || idx >= w.y.size()) continue;
    const double d = std::fabs(my - w.y[idx]);
    if (!best || d < bestDist) {
      best = Hit{ch, w.x[idx], w.y[idx], w.isFloating(idx)};
      bestDist = d;
    }
  }
  return best;
}

}  // namespace tarnvel::plot
