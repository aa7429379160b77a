// Runs the event loop of the calling thread for about `ms` milliseconds, for
// the programs that drive the real widgets from outside (screenshot tools)
// and must let queued deliveries, timers and redraws happen in between.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace tarnvel::widgets {

inline void pumpEvents(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

}  // namespace tarnvel::widgets