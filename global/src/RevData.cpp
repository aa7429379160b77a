#include "global/RevData.h"

#include <chrono>
#include <cstdio>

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

Sampler::Result Sampler::sweep(Sweep* out, std::string* failure) {
  if (connection_.stopRequested()) return Result::Stopped;
  std::vector<std::vector<uint8_t>> values;
  try {
    values = connection_.readList(items_);
  } catch (const std::exception& e) {
    if (connection_.stopRequested()) return Result::Stopped;
    const std::string text = probe::failureTextOf(e);
    if (failure) *failure = text;
    switch (probe::classifyFailure(text)) {
      case probe::FailureKind::ProbeGone: return Result::ProbeGone;
      case probe::FailureKind::LostAck: {
        std::string error;
        if (!connection_.reconnect(&error) && !error.empty()) std::printf("%s\n", error.c_str());
        return Result::Failed;
      }
      default: return Result::Failed;
    }
  }
  if (values.size() != items_.size()) return Result::Failed;
  // Every variable's bytes came with the list read's responses: stamped on their arrival.
  const double stamp = double(monotonicMicros() - startTime_.load()) / 1e6;
  out->probeGone = false;
  out->bytes.resize(bytes_);
  out->times.assign(items_.size(), stamp);
  char* dst = out->bytes.data();
  for (const auto& v : values) {
    std::copy(v.begin(), v.end(), dst);
    dst += v.size();
  }
  return Result::Swept;
}

RevData::RevData(std::shared_ptr<probe::ThreadConnection> connection, const QList<MonitorRow>& sampled, qint64 startTime,
                 QObject* parent)
    : QThread(parent),
      start_time(startTime),
      connection_(std::move(connection)),
      sampled_(sampled),
      queue_(SweepQueue::capacityFor(sampled.size())) {}

RevData::~RevData() {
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

void RevData::pollCoreState() {
  try {
    if (coreWatch_.poll(*connection_, probe::monotonicMillis())) emit coreState(int(coreWatch_.state()));
  } catch (const std::exception&) {
    // The sweep that follows meets the same failure and classifies it.
  }
}

void RevData::run() {
  Sampler sampler(*connection_, sampled_, start_time);
  for (;;) {
    Sweep sweep;
    switch (sampler.sweep(&sweep)) {
      case Sampler::Result::Swept:
        if (!hand(std::move(sweep))) return;
        ++sweepsEmitted;
        break;
      case Sampler::Result::Stopped: return;
      case Sampler::Result::ProbeGone: {
        Sweep report;
        report.probeGone = true;
        hand(std::move(report));
        return;
      }
      case Sampler::Result::Failed: break;
    }
    pollCoreState();
  }
}

}  // namespace tarnvel::global
