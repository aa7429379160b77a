// The receive thread of the UART print tab. It owns the open serial port
// while it runs: it waits for bytes (without spinning while the line is idle),
// stamps every byte with the time it was read, feeds the frame decoder and
// hands the good frames of each read to the tab in one queued signal.
//
// The tab opens the port, creates the thread with it (the port is moved to the
// thread) and starts it. To stop, the tab calls requestStop() and wait(); the
// port is then back in the tab's thread, still open unless the loop ended on a
// port failure (then it is closed already), for the tab to close.
#pragma once

#include <QMetaType>
#include <QMutex>
#include <QThread>
#include <QVector>
#include <atomic>
#include <cstddef>
#include <optional>

#include "uart/FrameDecoder.h"

class QSerialPort;

Q_DECLARE_METATYPE(tarnvel::uart::Frame)
Q_DECLARE_METATYPE(QVector<tarnvel::uart::Frame>)

namespace tarnvel::uart {

// Reads pending for the taker (the tab's GUI thread) before the receive thread
// waits: seconds of a busy line, so a taker stalled for a moment loses
// nothing and a stuck one does not make memory grow without end.
inline constexpr size_t kPendingReads = 1 << 14;

class RevData : public QThread {
  Q_OBJECT

 public:
  // How long one wait for bytes lasts: bounds the reaction to a stop or reset
  // request on an idle line.
  static constexpr int kWaitMs = 20;

  // `start_time`: the time origin, microseconds of nowMicros(). `type`: one of
  // the six type texts (an unknown text reads as "Int8").
  RevData(QSerialPort* port, int64_t start_time, const QString& type, QObject* parent = nullptr);
  ~RevData() override;

  // Asks the loop to end at its next cycle.
  void requestStop() { stop_ = true; }
  // Empties the receive buffer, sets the time origin to now and discards the
  // next chunk; with `type`, also changes the data type. Applied between two
  // cycles of the loop.
  void reset(const QString* type = nullptr);

  // Chunks read from the port so far (discarded first chunks included).
  uint64_t reads() const { return reads_.load(); }
  // Whether a reset waits for the loop's next cycle.
  bool resetPending() const;
  int64_t startTime() const { return start_time_.load(); }
  QString dataType() const;
  // Set when the loop ended by itself on a port failure; its text.
  QString failure() const;

 signals:
  // The good frames of one read, in stream order.
  void signal(QVector<tarnvel::uart::Frame> frames);

 protected:
  void run() override;

 private:
  void applyReset();
  void stamp(int n, std::vector<double>& out) const;

  QSerialPort* ser_;
  QThread* home_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> start_time_;
  std::atomic<uint64_t> reads_{0};
  FrameDecoder decoder_;
  int is_first_rec_ = 0;
  int64_t old_time_ = 0, now_time_ = 0;

  mutable QMutex mutex_;  // guards the pending reset, the type text and the failure text
  bool resetPending_ = false;
  int64_t pendingStart_ = 0;
  std::optional<DataType> pendingType_;
  QString data_type_;
  QString failure_;
};

}  // namespace tarnvel::uart
