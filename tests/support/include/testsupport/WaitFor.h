// Waits for a condition while the event loop runs (queued signals from worker
// threads arrive), up to `ms` milliseconds. False when it timed out.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace tarnvel::test {

template <typename Cond>
bool waitFor(Cond cond, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace tarnvel::test
