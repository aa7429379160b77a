// The life of a tab's connection, shared by the three tabs: the states of the
// open/close button, the workers that run while it is open, their stop, the
// batched wake-ups of the hand-over and the redraw tick.
//
//   Closed --open--> Opening --opened--> Open --close--> WindingDown --ended--> Closed
//                      \--------------close----------------/
//
// Opening is a connection made whose workers prepare (a search); a tab that
// has nothing to prepare goes from Closed to Open. close() asks every worker to
// stop and waits at most the tab's prompt-stop deadline (which may be zero);
// workers still running then end on their own, and the tab winds down until
// they have: the button reads "open" again, and a press meanwhile is kept and
// runs once the last worker has ended (reopen()). woundDown() is the moment to
// release the port or probe the workers read through.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tarnvel::widgets {

// A worker of a tab: it starts, is asked to stop (never blocking) and says
// whether it still runs. waitEnded() waits at most `ms` for its end.
class WorkerSource {
 public:
  virtual ~WorkerSource() = default;
  virtual void start() = 0;
  virtual void requestStop() = 0;
  virtual bool isRunning() const = 0;
  virtual bool waitEnded(unsigned long ms) = 0;
  // Left to end on its own after the tab has gone (it frees itself then).
  virtual void abandon() {}
};

// A QThread as a worker; `stop` asks it to stop. The thread stays owned by
// whoever created it; a deleted thread counts as ended.
class ThreadSource : public WorkerSource {
 public:
  ThreadSource(QThread* thread, std::function<void()> stop);
  void start() override;
  void requestStop() override;
  bool isRunning() const override;
  bool waitEnded(unsigned long ms) override;
  void abandon() override;
  QThread* thread() const { return thread_; }

 private:
  QPointer<QThread> thread_;
  std::function<void()> stop_;
  // Set by the thread itself as it emits finished(), a moment before
  // QThread::isRunning() turns false.
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

// Wake-ups from worker threads turned into one delivery on the owner's
// thread: the first wake() after a delivery starts a kBatchMs wait, and
// deliver() follows once for everything handed over meanwhile. At thousands
// of items a second, one wake-up of the taking thread per item would cost
// more than the items themselves. The tabs use it through TabLifecycle; a
// program without tabs uses it on its own.
class BatchedWake : public QObject {
  Q_OBJECT

 public:
  static constexpr int kBatchMs = 10;
  explicit BatchedWake(QObject* parent = nullptr);
  // From any thread.
  void wake();
  bool due() const { return timer_.isActive(); }
  void cancel() { timer_.stop(); }

 signals:
  void deliver();

 private:
  QTimer timer_;
};

class TabLifecycle : public QObject {
  Q_OBJECT

 public:
  enum class State { Closed, Opening, Open, WindingDown };
  // What a press of the open/close button asks the tab to do.
  enum class Press {
    Open,      // try to open (then opening() / opened(), or nothing on failure)
    Close,     // close(), after the tab's own closing steps
    Deferred,  // winding down: the open runs once it has ended (reopen())
  };
  static constexpr int kRedrawMs = 100;
  // Handed-over items are taken at most this often: at thousands of items a
  // second, one wake-up of the GUI thread per item would cost more than the
  // items themselves.
  static constexpr int kBatchMs = BatchedWake::kBatchMs;
  // How long a close waits for workers whose stop is prompt by construction
  // (between two reads, within a probe packet) before winding down.
  static constexpr unsigned long kPromptStopMs = 500;
  // How long a closing tab waits for its workers before it leaves them to end
  // on their own (a probe that stopped answering mid-packet).
  static constexpr unsigned long kCloseDeadlineMs = 3000;

  // `stopWaitMs`: how long close() waits for the workers' prompt stop before
  // it leaves them to wind down.
  explicit TabLifecycle(unsigned long stopWaitMs, QObject* parent = nullptr);
  ~TabLifecycle() override;

  State state() const { return state_; }
  // Opening or Open: the button reads "close".
  bool connectionOpen() const { return state_ == State::Opening || state_ == State::Open; }
  bool openPending() const { return openPending_; }
  size_t runningWorkers() const;

  // Keeps the tab's open/close button in step: `closeText` while a
  // connection is open, `openText` otherwise.
  template <class Button>
  void showOn(Button* button, const QString& openText, const QString& closeText) {
    connect(this, &TabLifecycle::stateChanged, button, [this, button, openText, closeText] {
      button->setText(connectionOpen() ? closeText : openText);
    });
  }

  Press press();
  // The open/close handler's first step: runs `close` for an open
  // connection, keeps the press while winding down (then runs `deferred`),
  // and returns true when the tab should open now.
  bool pressToOpen(const std::function<void()>& close, const std::function<void()>& deferred = {});
  void opening();
  void opened();
  // Starts a worker of the current connection (Opening or Open).
  void run(std::unique_ptr<WorkerSource> worker);
  // Stops the workers; Closed at once when they have all ended within the
  // deadline, else WindingDown. Also after a worker ended by itself.
  void close();
  // For the tab's destructor: stops the workers and waits at most
  // `deadlineMs` in all; those still running are abandoned. True when all
  // have ended (the port or probe may be released).
  bool shutdown(unsigned long deadlineMs);

  // The 100 ms redraw tick (emits redraw()); the tab starts and stops it.
  QTimer& redrawTimer() { return redraw_; }
  // Items wait in the hand-over: from any thread. deliver() follows once,
  // kBatchMs later, for everything handed over meanwhile.
  void wake();
  // A batch is being waited for.
  bool deliveryDue() const { return batch_.due(); }
  void cancelDelivery() { batch_.cancel(); }

 public slots:
  // A worker has ended: re-checks a wind-down. Threads run through
  // ThreadSource report it themselves.
  void workerEnded();

 signals:
  void stateChanged(tarnvel::widgets::TabLifecycle::State state);
  // The workers have all ended after close(): release what they read through.
  void woundDown();
  // "Open" was pressed while winding down: the tab opens now.
  void reopen();
  void redraw();
  void deliver();

 private:
  void setState(State s);
  bool allEnded();
  void finish();

  unsigned long stopWaitMs_;
  State state_ = State::Closed;
  bool openPending_ = false;
  std::vector<std::unique_ptr<WorkerSource>> workers_;
  QTimer redraw_;
  BatchedWake batch_;
};

}  // namespace tarnvel::widgets