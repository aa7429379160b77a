// The sampling thread of the global monitor: reads every sampled variable in
// one list read per sweep, back to back without pause, and hands the sweeps to
// the GUI thread through a bounded queue. It ends when the connection was asked
// to stop, or after "read error".
#pragma once

#include <QList>
#include <QThread>
#include <atomic>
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

// One sweep of the loop without its thread.
class Sampler {
 public:
  enum class Result {
    Swept,      // `sweep` holds the bytes and stamps
    Stopped,    // the core handle is absent
    ProbeGone,  // "read error"
    Failed,     // memory fault, lost acknowledge (after the reconnection) or any other; ignored
  };

  Sampler(probe::ThreadConnection& connection, const QList<MonitorRow>& rows, const std::atomic<qint64>& startTime);
  Result sweep(Sweep* out, std::string* failure = nullptr);

 private:
  probe::ThreadConnection& connection_;
  std::vector<dap::ReadItem> items_;
  int bytes_ = 0;
  const std::atomic<qint64>& startTime_;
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
  void pollCoreState();

  std::shared_ptr<probe::ThreadConnection> connection_;
  QList<MonitorRow> sampled_;
  SweepQueue queue_;
  probe::CoreStateWatch coreWatch_;
};

}  // namespace tarnvel::global
