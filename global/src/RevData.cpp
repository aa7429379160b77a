/*
 * Runs sampling on a worker thread. Sampler turns the rows into read items and drives a repeated
 * list read; each completed sweep is time-stamped and passed to the take callback. A failure is
 * classified as Stopped, ProbeGone or Failed, and a lost ack triggers a reconnect attempt.
 * RevData::run repeats Sampler::run, polls the core state between runs and moves sweeps into the
 * bounded queue. Sweeps that do not fit are parked locally, and the more callback ends a run as
 * soon as anything is parked or a state poll is due. stop() ends the loop.
 */
#include "global/RevData.h"

#include <chrono>
#include <cstdio>
#include <deque>

namespace tarnvel::global {

qint64 monotonicMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

Sampler::Sampler(probe::ThreadConnection& connection, const QList<MonitorRow>& rows, const std::atomic<qint64>& startTime)
    : connection_(connection), startTime_(startTime) {
  for (const MonitorRow& r : rows) {
    items_.push_back({r.addressValue(), uint32_t(std::max(0, r.size))});
    bytes_ += std::max(0, r.size);
  }
}

Sampler::Result Sampler::run(const std::function<void(Sweep&&)>& take, const std::function<bool()>& more,
                             std::string* failure) {
  if (connection_.stopRequested()) return Result::Stopped;
  struct Sweeps : dap::ListSweeps {
    Sweeps(Sampler& s, const std::function<void(Sweep&&)>& take, const std::function<bool()>& more)
        : s(s), take(take), more_(more) {}
    bool more() override { return more_(); }
    void done(const uint8_t* bytes, size_t length) override {
      // Stamped on the arrival of the sweep's last response.
      const qint64 now = std::max(monotonicMicros(), s.lastMicros_);
      s.lastMicros_ = now;
      Sweep sweep;
      sweep.bytes = QByteArray(reinterpret_cast<const char*>(bytes), int(length));
      // Every variable in a sweep shares one time, in seconds since startTime: now 3,500,000 µs
      // and start 1,000,000 µs give 2.5.
      sweep.times.assign(s.items_.size(), double(now - s.startTime_.load()) / 1e6);
      take(std::move(sweep));
    }
    Sampler& s;
    const std::function<void(Sweep&&)>& take;
    const std::function<bool()>& more_;
  } sweeps(*this, take, more);
  try {
    connection_.readListRepeated(items_, sweeps);
  } catch (const std::exception& e) {
    // A failure that happens while stopping is reported as Stopped, not as a fault.
    if (connection_.stopRequested()) return Result::Stopped;
    const std::string text = probe::failureTextOf(e);
    if (failure) *failure = text;
    switch (probe::classifyFailure(text)) {
      case probe::FailureKind::ProbeGone: return Result::ProbeGone;
      case probe::FailureKind::LostAck: {
        std::string error;
        // The result stays Failed even after a reconnect, so run() loops into a fresh sweep.
        if (!connection_.reconnect(&error) && !error.empty()) std::printf("%s\n", error.c_str());
        return Result::Failed;
      }
      default: return Result::Failed;
    }
  }
  return connection_.stopRequested() ? Result::Stopped : Result::Swept;
}

RevData::RevData(std::shared_ptr<probe::ThreadConnection> connection, const QList<MonitorRow>& sampled, qint64 startTime,
                 QObject* parent)
    : QThread(parent),
      start_time(startTime),
      connection_(std::move(connection)),
      sampled_(sampled),
      queue_(SweepQueue::capacityFor(sampled.size())) {}

RevData::~RevData() {
  // stop() comes before wait() so that run() can leave its loop; a closed queue makes hand()
  // return false.
  stop();
  wait();
}

void RevData::stop() {
  connection_->requestStop();
  queue_.close();
}

bool RevData::hand(Sweep&& sweep) {
  return queue_.push(std::move(sweep), [this] { emit signal(); });
}

bool RevData::tryHand(Sweep& sweep) {
  return queue_.tryPush(sweep, [this] { emit signal(); });
}

void RevData::pollCoreState() {
  try {
    // coreState is emitted only when poll() returns true.
    if (coreWatch_.poll(*connection_, probe::monotonicMillis())) emit coreState(int(coreWatch_.state()));
  } catch (const std::exception&) {
    // The sweep that follows meets the same failure and classifies it.
  }
}

void RevData::run() {
  Sampler sampler(*connection_, sampled_, start_time);
  // No row has a positive size.
  if (sampler.bytes() == 0) return;  // nothing that can be read
  // Sweeps that found the queue full. They wait here, not in the queue's
  // push: that would hold the probe lock, which a value written from the
  // GUI thread needs while the GUI thread is the one to empty the queue.
  std::deque<Sweep> waiting;
  // False once the queue is closed.
  auto handWaiting = [&] {
    for (; !waiting.empty(); waiting.pop_front()) {
      if (!hand(std::move(waiting.front()))) return false;
      ++sweepsEmitted;
    }
    return true;
  };
  for (;;) {
    if (!handWaiting()) return;
    pollCoreState();
    const Sampler::Result result = sampler.run(
        [&](Sweep&& sweep) {
          // tryHand is attempted only while nothing is parked, which keeps sweeps in their order.
          if (waiting.empty() && tryHand(sweep)) {
            ++sweepsEmitted;
            return;
          }
          waiting.push_back(std::move(sweep));
        },
        [&] { return waiting.empty() && !coreWatch_.due(probe::monotonicMillis()); });
    switch (result) {
      case Sampler::Result::Swept:
      // Both results start a fresh run.
      case Sampler::Result::Failed: break;
      case Sampler::Result::Stopped: return;
      case Sampler::Result::ProbeGone: {
        if (!handWaiting()) return;
        Sweep report;
        report.probeGone = true;
        // The marker goes in after all parked sweeps, so the consumer still receives their data;
        // dealBatch stops at the marker.
        hand(std::move(report));
        return;
      }
    }
  }
}

}  // namespace tarnvel::global
