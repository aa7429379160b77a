// What the global monitor does with each sweep on the GUI thread: decode every
// sampled variable by its type, keep the newest samples with their time stamps,
// build the log line, and every 50th sweep the texts of the table's value
// cells. Also the discard and first-draw flags of the clear action, and the
// drawn windows of a redraw. No widgets: the tab shows what this returns.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVector>
#include <deque>
#include <vector>

#include "global/MonitorRow.h"
#include "global/SampleList.h"
#include "global/ValueDecode.h"
#include "plot/Window.h"

namespace tarnvel::global {

// One pass of the sampling loop: every sampled variable's bytes in order, and
// one time stamp (seconds since the start time) per variable. A sweep with
// `probeGone` set is the failure report "read error" and carries nothing else.
struct Sweep {
  QByteArray bytes;
  std::vector<double> times;
  bool probeGone = false;
};

class MonitorData {
 public:
  static constexpr int MaxSaveCount = 50000;
  static constexpr int kRefreshEvery = 50;

  struct Channel {
    MonitorRow row;
    TypeRule rule = TypeRule::Signed;
    bool decodable = true;  // its size makes a value of its type; else it is skipped
    int offset = 0;  // of its bytes in a sweep
    SampleList x{MaxSaveCount}, y{MaxSaveCount};
    // Integers wider than a double's 53-bit mantissa (more than 6 bytes): y
    // holds them rounded for the plot, `exact` their bits (the int64 of a
    // signed one) index for index, for the export. Empty for other variables.
    bool keepsExact = false;
    BoundedSamples<uint64_t> exact{MaxSaveCount};
    DecodedValue newest;
  };

  // The value cells of one refresh, per sampled variable.
  struct Cells {
    QStringList hex, dec;
  };

  enum class Outcome { Dropped, Stored, Failed };

  // The sampled variables of a new connection; their lists start empty.
  void setSampled(const QList<MonitorRow>& rows);
  QList<MonitorRow> sampled() const;
  int count() const { return channels_.size(); }
  const Channel& channel(int i) const { return channels_[i]; }
  // Bytes a sweep carries.
  int sweepBytes() const { return sweepBytes_; }

  // The sampled variables whose bytes do not make a value of their type (a
  // float narrower than 4 bytes, an integer wider than 8): they are read but
  // skipped, and keep no samples.
  QStringList undecodable() const;
  // What the user is told once when sampling starts; empty when every
  // variable decodes.
  QString skippedNotice() const;

  // Deal_data of one sweep. Dropped: the discard flag was 0. Stored: every
  // decodable variable got its sample, the log line (with its line end)
  // appended to *log, and on every 50th sweep *refresh set and *cells filled;
  // a skipped variable leaves its value empty in the log line and the Value(Dec)
  // cell. Failed: the sweep does not carry the sampled variables' bytes;
  // nothing is stored or logged.
  Outcome deal(const Sweep& sweep, QByteArray* log, bool* refresh, Cells* cells);

  // What one hand-over's batch did: sweeps taken and stored, whether the
  // value cells are due (then *cells holds the newest texts), and whether a
  // failure report came.
  struct Batch {
    quint64 taken = 0, stored = 0;
    bool refresh = false;
    bool probeGone = false;
  };
  // deal() of every sweep of a batch in order, their log lines appended to
  // *log; a failure report ends the batch, and what follows it is dropped.
  Batch dealBatch(const std::deque<Sweep>& sweeps, QByteArray* log, Cells* cells);

  // Empties every sampled variable's lists.
  void emptyLists();
  // The clear action's part: lists emptied, discard and first-draw flags to 0.
  void clear();
  // The first redraw after a clear: the oldest sample of every variable goes.
  void dropOldest();
  // Variable i's time window of `span` seconds.
  plot::Window timeWindow(int i, double span) const;

  // The log file's header line: per variable its name, a tab, "time(s)", a tab; then the line end.
  QByteArray logHeader() const;

  int isclear = 1;            // 0: the next sweep is dropped
  int isfirstDraw = 0;        // 0: the next redraw trims and draws nothing
  int Global_Data_Count = 0;  // sweeps since the last value cell refresh

 private:
  QVector<Channel> channels_;
  int sweepBytes_ = 0;
};

}  // namespace tarnvel::global
