// One capture run of tarnvel-capture: a source (the global monitor's sampling
// thread, the SWD print's receive thread, the UART print's receive thread)
// written as lines to the output. The program starts it, flushes it every
// half second, shows its progress and asks it to end (Ctrl-C, SIGTERM, the
// duration); the capture also ends by itself (the count reached, the source
// lost, the output failed) and then tells its status.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "capture/Status.h"
#include "widgets/TabLifecycle.h"

namespace tarnvel::capture {

class Capture : public QObject {
  Q_OBJECT
 public:
  explicit Capture(QObject* parent = nullptr);
  ~Capture() override = default;

  // Reads what the run needs, opens the source and the output and starts the
  // worker. Done when the capture runs; otherwise the status, with message().
  virtual Status begin() = 0;

  // Ends the run once: stops the worker, writes everything it handed over,
  // closes the source and the output, then emits finished(). A later
  // status never replaces the first one but an output failure replaces Done.
  void end(Status status, const QString& message = {});
  // Writes the buffered lines out; a failure ends the run (OutputFailed).
  void flush();

  bool ended() const { return ended_; }
  // From the start of end() on.
  bool ending() const { return ending_; }
  Status status() const { return status_; }
  const QString& message() const { return message_; }
  // Records written so far (sweeps, frames, samples and texts) and what they
  // are called in the progress line.
  uint64_t records() const { return records_; }
  virtual const char* unit() const = 0;
  virtual uint64_t bytesWritten() const = 0;

 signals:
  void finished(int status);

 protected:
  // Stops the worker and takes what it handed over; the writers stay open.
  virtual void stopSource() = 0;
  // Closes the source (probe, port).
  virtual void closeSource() = 0;
  // flush() / close() of every writer: false with *error when one failed.
  virtual bool flushOutputs(QString* error) = 0;
  virtual bool closeOutputs(QString* error) = 0;

  // A worker has handed something over (from its thread): take() runs once,
  // a few milliseconds later, for everything handed over meanwhile, as in
  // the tabs.
  void wake() { batch_.wake(); }
  // Writes out everything the worker has handed over.
  virtual void take() = 0;

  // Counts the records of a delivery.
  void counted(uint64_t n) { records_ += n; }
  // The output failed while appending: the run ends once the current delivery is done.
  void outputFailed(const QString& error);

 private:
  bool ended_ = false;
  bool ending_ = false;
  Status status_ = Status::Done;
  QString message_;
  uint64_t records_ = 0;
  widgets::BatchedWake batch_;
};

}  // namespace tarnvel::capture
