// Window rules and the nearest-sample lookup of the waveform view. Plain data
// and functions, no widgets: every tab's redraw computes its drawn windows
// with these, and the cursor and the A/B measurement search only the drawn
// windows.
#pragma once

#include <QMap>
#include <QVector>
#include <optional>

namespace tarnvel::plot {

// The samples of one channel as the last redraw drew them. `x` is ascending.
// Values are integers unless `floating` says otherwise; `floatingAt`, when not
// empty, holds one flag per sample and overrides `floating` (a stream whose
// samples are sometimes integers, sometimes decimals).
struct Window {
  QVector<double> x;
  QVector<double> y;
  bool floating = false;
  QVector<bool> floatingAt;

  int size() const { return x.size(); }
  bool isFloating(int i) const {
    return floatingAt.isEmpty() ? floating : (i >= 0 && i < floatingAt.size() && floatingAt[i]);
  }
};

// Drawn windows by channel number.
using Windows = QMap<int, Window>;

// Time window of `span` seconds over an ascending x list: the index of its
// first sample. When the newest x is above `span`, the window starts at the
// first sample whose x is not less than newest - span (binary search);
// otherwise it is the whole list (index 0).
int timeWindowStart(const QVector<double>& x, double span);

// Count window of `count` samples over a list of `length` values: the index of
// its first value (the x position of a value is its index).
int countWindowStart(int length, int count);

// Copies of the time window of a channel; `floatingAt` is sliced in step when
// given.
Window timeWindow(const QVector<double>& x, const QVector<double>& y, double span, bool floating = false,
                  const QVector<bool>& floatingAt = {});
// The count window of a value list, x being the index in the list plus
// `firstX` (the number of older values no longer kept in the list).
Window countWindow(const QVector<double>& y, int count, bool floating = false,
                   const QVector<bool>& floatingAt = {}, double firstX = 0);

// How a window's index is chosen for a mouse x.
enum class PickRule {
  AtOrRight,  // the first sample whose x is not less than the mouse x
  Nearest,    // the nearer of the two neighbours; a tie goes to the earlier one
  Index,      // mouse x truncated to a sample index, one index for all channels
};

// Index chosen in one window (rules AtOrRight and Nearest). Left of every
// sample: 0; right of every sample: the last index. -1 for an empty window.
int pickIndex(const QVector<double>& x, double mx, PickRule rule);

struct Hit {
  int channel = -1;
  double x = 0;
  double y = 0;
  bool floating = false;
};

// The drawn sample nearest the mouse (mx, my) in data coordinates.
// `candidates`: channel numbers, ascending, that may be picked (the tab's
// choice: selected channels with samples, sampled variables, ...). A candidate
// without a drawn window is skipped. The channel whose |my - y| is smallest
// wins; on a tie the one listed first.
// For PickRule::Index, `extraChannel` (>= 0) is a channel that is always a
// candidate (the untagged stream of the SWD print): it is compared last and
// wins ties against the best of `candidates`.
std::optional<Hit> findNearest(const Windows& drawn, const QVector<int>& candidates, double mx, double my,
                               PickRule rule, int extraChannel = -1);

}  // namespace tarnvel::plot
