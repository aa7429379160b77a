/*
 * Implements the header's state machine. press() maps the button to an action and run() tracks the
 * workers. A close(), or a queued workerEnded(), leads through finish() to Closed, woundDown and a
 * possible reopen. ThreadSource adapts a QThread, and BatchedWake merges wake-ups from other
 * threads into a single timer shot.
 */
#include "widgets/TabLifecycle.h"

#include <QDeadlineTimer>
#include <algorithm>

namespace tarnvel::widgets {

ThreadSource::ThreadSource(QThread* thread, std::function<void()> stop)
    : thread_(thread), stop_(std::move(stop)) {
  if (thread_) {
    auto ended = ended_;
    // The direct connection sets the flag in the worker thread while it emits finished, before
    // isRunning() turns false.
    QObject::connect(
        thread_, &QThread::finished, thread_, [ended] { *ended = true; }, Qt::DirectConnection);
  }
}

void ThreadSource::start() {
  if (thread_) thread_->start();
}

void ThreadSource::requestStop() {
  if (thread_ && stop_) stop_();
}

bool ThreadSource::isRunning() const {
  return thread_ && !*ended_ && thread_->isRunning();
}

bool ThreadSource::waitEnded(unsigned long ms) {
  return !thread_ || thread_->wait(ms);
}

void ThreadSource::abandon() {
  if (!thread_ || !isRunning()) return;
  // Without a parent the thread survives the tab's deletion, and it deletes itself once it
  // finishes.
  thread_->setParent(nullptr);
  QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
}

TabLifecycle::TabLifecycle(unsigned long stopWaitMs, QObject* parent)
    : QObject(parent), stopWaitMs_(stopWaitMs) {
  redraw_.setInterval(kRedrawMs);
  connect(&redraw_, &QTimer::timeout, this, &TabLifecycle::redraw);
  connect(&batch_, &BatchedWake::deliver, this, &TabLifecycle::deliver);
}

TabLifecycle::~TabLifecycle() = default;

size_t TabLifecycle::runningWorkers() const {
  return size_t(
      std::count_if(workers_.begin(), workers_.end(), [](const auto& w) { return w->isRunning(); }));
}

TabLifecycle::Press TabLifecycle::press() {
  switch (state_) {
    case State::Closed:
      return Press::Open;
    case State::Opening:
    case State::Open:
      return Press::Close;
    case State::WindingDown:
      // The press is remembered here; finish() turns it into reopen().
      openPending_ = true;
      return Press::Deferred;
  }
  return Press::Open;
}

bool TabLifecycle::pressToOpen(const std::function<void()>& close, const std::function<void()>& deferred) {
  switch (press()) {
    case Press::Open:
      return true;
    case Press::Close:
      close();
      return false;
    case Press::Deferred:
      if (deferred) deferred();
      return false;
  }
  return false;
}

void TabLifecycle::setState(State s) {
  if (s == state_) return;
  state_ = s;
  emit stateChanged(s);
}

void TabLifecycle::opening() {
  if (state_ == State::Closed) setState(State::Opening);
}

void TabLifecycle::opened() {
  if (state_ == State::Closed || state_ == State::Opening) setState(State::Open);
}

void TabLifecycle::run(std::unique_ptr<WorkerSource> worker) {
  // finished is emitted in the worker thread, so the queued connection runs workerEnded on this
  // object's thread.
  if (auto* t = dynamic_cast<ThreadSource*>(worker.get()); t && t->thread())
    connect(t->thread(), &QThread::finished, this, &TabLifecycle::workerEnded, Qt::QueuedConnection);
  // Ended workers of this connection (a finished search) are let go.
  workers_.erase(
      std::remove_if(workers_.begin(), workers_.end(), [](const auto& w) { return !w->isRunning(); }),
      workers_.end());
  WorkerSource& w = *worker;
  workers_.push_back(std::move(worker));
  // The worker is started only after it is stored, so one that ends at once is still seen by
  // close() and workerEnded().
  w.start();
}

void TabLifecycle::close() {
  if (!connectionOpen()) return;
  redraw_.stop();
  // All workers are asked to stop before any wait, so they share one deadline. With 500 ms and a
  // first worker taking 200 ms, the next waits at most 300 ms, and after a timeout no further
  // worker is waited for.
  for (auto& w : workers_) w->requestStop();
  setState(State::WindingDown);
  const QDeadlineTimer deadline{qint64(stopWaitMs_)};
  for (auto& w : workers_) {
    if (!w->waitEnded(ulong(std::max<qint64>(deadline.remainingTime(), 0)))) break;
  }
  if (allEnded()) finish();
}

bool TabLifecycle::allEnded() {
  return std::none_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->isRunning(); });
}

void TabLifecycle::finish() {
  // Each has at most its last instructions to run.
  for (auto& w : workers_) w->waitEnded(kBatchMs * 10);
  workers_.clear();
  setState(State::Closed);
  emit woundDown();
  // A slot connected to woundDown may already have opened again, so reopen is emitted only while
  // the state is still Closed.
  if (openPending_ && state_ == State::Closed) {
    openPending_ = false;
    emit reopen();
  }
}

void TabLifecycle::workerEnded() {
  if (state_ == State::WindingDown && allEnded()) finish();
}

void TabLifecycle::wake() {
  batch_.wake();
}

BatchedWake::BatchedWake(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setInterval(kBatchMs);
  connect(&timer_, &QTimer::timeout, this, &BatchedWake::deliver);
}

void BatchedWake::wake() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Runs on this object's thread through the queued call. Only the first wake since the last
        // timeout starts the timer, so one deliver covers the whole batch.
        if (!timer_.isActive()) timer_.start();
      },
      Qt::QueuedConnection);
}

bool TabLifecycle::shutdown(unsigned long deadlineMs) {
  redraw_.stop();
  batch_.cancel();
  for (auto& w : workers_) w->requestStop();
  const QDeadlineTimer deadline{qint64(deadlineMs)};
  bool ended = true;
  for (auto& w : workers_) {
    if (!w->waitEnded(ulong(std::max<qint64>(deadline.remainingTime(), 0)))) {
      ended = false;
      w->abandon();
    }
  }
  workers_.clear();
  // Set directly, so a shutdown emits no stateChanged, woundDown or reopen.
  state_ = State::Closed;
  return ended;
}

}  // namespace tarnvel::widgets
