// The tabs' lifecycle with fake workers: the state table, the prompt-stop
// deadline that never holds the caller longer, the open pressed while winding
// down, and the hand-over, bounded, batched and lossless.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

#include "widgets/HandOver.h"
#include "widgets/TabLifecycle.h"

namespace tarnvel::widgets {
namespace {

using State = TabLifecycle::State;
using Press = TabLifecycle::Press;

// A worker that needs `stopMs` after the stop request to end, and then tells
// the lifecycle, as a QThread's finished() does. Its flags outlive it, so a
// test can follow an abandoned worker to its end.
struct FakeFlags {
  std::atomic<bool> stop{false}, running{false}, abandoned{false}, done{false};
};

class FakeWorker : public WorkerSource {
 public:
  FakeWorker(TabLifecycle* life, int stopMs, std::shared_ptr<FakeFlags> flags = std::make_shared<FakeFlags>())
      : life_(life), stopMs_(stopMs), f_(std::move(flags)) {}
  ~FakeWorker() override {
    if (!thread_.joinable()) return;
    if (f_->abandoned) {
      thread_.detach();
    } else {
      f_->stop = true;
      thread_.join();
    }
  }
  void start() override {
    f_->running = true;
    thread_ = std::thread([f = f_, life = life_, ms = stopMs_] {
      while (!f->stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      f->running = false;
      QMetaObject::invokeMethod(life, "workerEnded", Qt::QueuedConnection);
      f->done = true;
    });
  }
  void requestStop() override { f_->stop = true; }
  bool isRunning() const override { return f_->running; }
  bool waitEnded(unsigned long ms) override {
    QElapsedTimer t;
    t.start();
    while (f_->running && t.elapsed() < qint64(ms)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !f_->running;
  }
  void abandon() override { f_->abandoned = true; }

 private:
  TabLifecycle* life_;
  int stopMs_;
  std::shared_ptr<FakeFlags> f_;
  std::thread thread_;
};

// Counts the emissions of a signal.
struct Count {
  template <class Signal>
  Count(TabLifecycle* life, Signal signal) {
    QObject::connect(life, signal, [this] { ++n; });
  }
  int count() const { return n; }
  int n = 0;
};

bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return done();
}

// Every state and what a press there asks for, and where opening and closing lead.
TEST(TabLifecycle, StateTable) {
  TabLifecycle life(1000);
  EXPECT_EQ(life.state(), State::Closed);
  EXPECT_FALSE(life.connectionOpen());
  EXPECT_EQ(life.press(), Press::Open);
  life.close();  // nothing open: nothing happens
  EXPECT_EQ(life.state(), State::Closed);

  life.opening();
  EXPECT_EQ(life.state(), State::Opening);
  EXPECT_TRUE(life.connectionOpen());
  EXPECT_EQ(life.press(), Press::Close);
  life.opened();
  EXPECT_EQ(life.state(), State::Open);
  EXPECT_EQ(life.press(), Press::Close);

  // Workers that stop promptly: closed within the deadline, wound down at once.
  Count wound(&life, &TabLifecycle::woundDown);
  life.run(std::make_unique<FakeWorker>(&life, 0));
  life.run(std::make_unique<FakeWorker>(&life, 5));
  EXPECT_EQ(life.runningWorkers(), 2u);
  life.close();
  EXPECT_EQ(life.state(), State::Closed);
  EXPECT_EQ(wound.count(), 1);
  EXPECT_EQ(life.runningWorkers(), 0u);

  // Straight from Closed to Open, and a close from Opening.
  life.opened();
  EXPECT_EQ(life.state(), State::Open);
  life.close();
  EXPECT_EQ(life.state(), State::Closed);
  life.opening();
  life.close();
  EXPECT_EQ(life.state(), State::Closed);
  EXPECT_EQ(wound.count(), 3);
}

// A worker slower than the deadline: close() returns at the deadline, the tab
// winds down, and only the worker's end completes the close.
TEST(TabLifecycle, StopDeadlineNeverHoldsTheCaller) {
  for (unsigned long deadline : {0ul, 30ul}) {
    TabLifecycle life(deadline);
    Count wound(&life, &TabLifecycle::woundDown);
    life.opened();
    life.run(std::make_unique<FakeWorker>(&life, 300));
    QElapsedTimer t;
    t.start();
    life.close();
    EXPECT_LT(t.elapsed(), qint64(deadline) + 150) << deadline;
    EXPECT_EQ(life.state(), State::WindingDown);
    EXPECT_FALSE(life.connectionOpen());
    EXPECT_EQ(wound.count(), 0);
    ASSERT_TRUE(waitUntil([&] { return life.state() == State::Closed; }));
    EXPECT_EQ(wound.count(), 1);
  }
}

// "Open" pressed while winding down is kept and runs once, after the release.
TEST(TabLifecycle, OpenPressedWhileWindingDownOpensAfterwards) {
  TabLifecycle life(0);
  QStringList order;
  QObject::connect(&life, &TabLifecycle::woundDown, [&] { order << "wound down"; });
  QObject::connect(&life, &TabLifecycle::reopen, [&] {
    order << "reopen";
    EXPECT_EQ(life.press(), Press::Open);
    life.opened();
  });
  life.opened();
  life.run(std::make_unique<FakeWorker>(&life, 100));
  life.close();
  ASSERT_EQ(life.state(), State::WindingDown);
  EXPECT_EQ(life.press(), Press::Deferred);
  EXPECT_EQ(life.press(), Press::Deferred);  // twice: still one open
  EXPECT_TRUE(life.openPending());
  ASSERT_TRUE(waitUntil([&] { return life.state() == State::Open; }));
  EXPECT_EQ(order, (QStringList{"wound down", "reopen"}));
  EXPECT_FALSE(life.openPending());

  // Without a press meanwhile nothing reopens.
  life.close();
  EXPECT_EQ(life.state(), State::Closed);
  QCoreApplication::processEvents();
  EXPECT_EQ(order.count("reopen"), 1);
}

// The destructor's contract: stop, wait at most the deadline in all, leave
// the rest to end on their own.
TEST(TabLifecycle, ShutdownAbandonsWhatOutlastsTheDeadline) {
  TabLifecycle life(0);
  life.opened();
  auto slow = std::make_shared<FakeFlags>(), quick = std::make_shared<FakeFlags>();
  life.run(std::make_unique<FakeWorker>(&life, 0, quick));
  life.run(std::make_unique<FakeWorker>(&life, 400, slow));
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(life.shutdown(50));
  EXPECT_LT(t.elapsed(), 300);
  EXPECT_EQ(life.state(), State::Closed);
  EXPECT_EQ(life.runningWorkers(), 0u);
  EXPECT_FALSE(quick->running);
  EXPECT_FALSE(quick->abandoned);
  EXPECT_TRUE(slow->running);
  EXPECT_TRUE(slow->abandoned);
  ASSERT_TRUE(waitUntil([&] { return slow->done.load(); }));

  TabLifecycle quickLife(0);
  quickLife.opened();
  quickLife.run(std::make_unique<FakeWorker>(&quickLife, 0));
  EXPECT_TRUE(quickLife.shutdown(1000));
}

// A real QThread through ThreadSource: its finished() completes the wind-down.
TEST(TabLifecycle, ThreadSourceEndsTheWindDown) {
  TabLifecycle life(0);
  std::atomic<bool> stop{false};
  QThread* thread = QThread::create([&] {
    while (!stop) QThread::msleep(1);
    QThread::msleep(50);
  });
  life.opened();
  life.run(std::make_unique<ThreadSource>(thread, [&] { stop = true; }));
  ASSERT_TRUE(waitUntil([&] { return thread->isRunning(); }));
  life.close();
  EXPECT_EQ(life.state(), State::WindingDown);
  ASSERT_TRUE(waitUntil([&] { return life.state() == State::Closed; }));
  EXPECT_TRUE(thread->isFinished());
  delete thread;
}

// Many wake-ups make one delivery, kBatchMs after the first.
TEST(TabLifecycle, WakeUpsAreBatched) {
  TabLifecycle life(0);
  Count delivered(&life, &TabLifecycle::deliver);
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) life.wake();
  });
  worker.join();
  ASSERT_TRUE(waitUntil([&] { return delivered.count() > 0; }));
  QThread::msleep(3 * TabLifecycle::kBatchMs);
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered.count(), 1);
}

// A producer far faster than the taker: never more than the capacity pending,
// every item arrives once and in order, and a close wakes a waiting producer.
TEST(HandOver, BoundedBatchedAndLossless) {
  HandOver<int> queue(8);
  constexpr int kItems = 20000;
  std::atomic<int> wakeUps{0};
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) ASSERT_TRUE(queue.push(int(i), [&] { ++wakeUps; }));
  });
  std::vector<int> got;
  size_t most = 0;
  while (int(got.size()) < kItems) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    most = std::max(most, queue.pending());
    for (int v : queue.takeAll()) got.push_back(v);
  }
  producer.join();
  EXPECT_LE(most, queue.capacity());
  ASSERT_EQ(int(got.size()), kItems);
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[size_t(i)], i);
  EXPECT_LT(wakeUps.load(), kItems / 4) << "one wake-up per batch, not per item";

  HandOver<int> full(1);
  bool wasEmpty = false;
  ASSERT_TRUE(full.push(1, &wasEmpty));
  EXPECT_TRUE(wasEmpty);
  std::thread waiting([&] {
    bool e = false;
    EXPECT_FALSE(full.push(2, &e));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  full.close();
  waiting.join();
  EXPECT_EQ(full.takeAll().size(), 1u) << "what was pending stays to be taken";
  EXPECT_FALSE(full.push(3, [] { ADD_FAILURE() << "a closed queue wakes nobody"; }));
}

}  // namespace
}  // namespace tarnvel::widgets