// The sampling thread of the global monitor: reads every sampled variable in
// one list read per sweep, back to back without pause and with the requests
// of consecutive sweeps in flight together (up to the probe's packet count),
// and hands the sweeps to the GUI thread through a bounded queue. It ends
// when the connection was asked to stop, or after "read error".
#pragma once

#include <QList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "global/MonitorRow.h"
#include "global/SweepQueue.h"
#include "probe/CoreState.h"
#include "probe/ThreadConnection.h"

namespace tarnvel::global {

// Microseconds of the monotonic clock, the time base of start times and stamps.
qint64 monotonicMicros();

// The sweeps of the loop without its thread.
class Sampler {
 public:
  enum class Result {
    Swept,      // sweeps went to `take` until `more` said no more, or another access wanted the probe
    Stopped,    // a stop was requested, or the core handle is absent
    ProbeGone,  // "read error"
    Failed,     // memory fault, lost acknowledge (after the reconnection) or any other; ignored
  };

  Sampler(probe::ThreadConnection& connection, const QList<MonitorRow>& rows, const std::atomic<qint64>& startTime);

  // Sweeps back to back, the requests of the next ones sent before the
  // responses of the earlier ones are in. Each sweep goes to `take` (on this
  // thread, with the probe lock held: `take` must not wait) once its own
  // last response has arrived, stamped then; the stamps never go backwards.
  // `more` is asked before each sweep is sent. A failure ends the run: the
  // sweep it hit and the ones in flight behind it are dropped, never handed
  // on as values of another sweep.
  Result run(const std::function<void(Sweep&&)>& take, const std::function<bool()>& more,
             std::string* failure = nullptr);
  // Bytes one sweep reads (0: nothing to sample).
  int bytes() const { return bytes_; }

 private:
  probe::ThreadConnection& connection_;
  std::vector<dap::ReadItem> items_;
  int bytes_ = 0;
  const std::atomic<qint64>& startTime_;
  qint64 lastMicros_ = 0;
};

class RevData : public QThread {
  Q_OBJECT
 public:
  RevData(std::shared_ptr<probe::ThreadConnection> connection, const QList<MonitorRow>& sampled, qint64 startTime,
          QObject* parent = nullptr);
  ~RevData() override;

  std::atomic<qint64> start_time;
  SweepQueue& queue() { return queue_; }
  probe::ThreadConnection& connection() { return *connection_; }
  // Asks the connection to stop (the access in progress ends after its probe
  // packet) and wakes a thread waiting on a full queue.
  void stop();

  // Sweeps put into the queue, failure reports not counted.
  std::atomic<quint64> sweepsEmitted{0};

 signals:
  // Sweeps are pending in queue(); sent when the queue was empty.
  void signal();
  // The core's state (a probe::CoreState) changed; read between sweeps at
  // most every CoreStateWatch::kDefaultIntervalMs.
  void coreState(int state);

 protected:
  void run() override;

 private:
  bool hand(Sweep&& sweep);
  // hand() if that needs no wait; otherwise false and `sweep` untouched.
  bool tryHand(Sweep& sweep);
  void pollCoreState();

  std::shared_ptr<probe::ThreadConnection> connection_;
  QList<MonitorRow> sampled_;
  SweepQueue queue_;
  probe::CoreStateWatch coreWatch_;
};

}  // namespace tarnvel::global
