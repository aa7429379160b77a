#include "capture/Capture.h"

#include <QTimer>

namespace tarnvel::capture {

Capture::Capture(QObject* parent) : QObject(parent) {
  // Once the run ends, stopSource() has taken what was left.
  connect(&batch_, &widgets::BatchedWake::deliver, this, [this] {
    if (!ending_) take();
  });
}

const char* statusTable() {
  return "  0  done (also after Ctrl-C or SIGTERM: every row written, the file closed)\n"
         "  2  usage: a bad argument, an unknown variable name, an image without debug\n"
         "     information, a value that does not parse\n"
         "  3  no probe found, or the serial port does not exist\n"
         "  4  the connection failed (probe, target or port)\n"
         "  5  the probe or port was lost mid-capture; what was read so far is written\n"
         "  6  the output could not be written (a full disk); what it holds is complete lines\n";
}

void Capture::end(Status status, const QString& message) {
  if (ending_) {
    // Inside the wind-down (a delivery taken there failed the output): keep the first reason.
    if (status_ == Status::Done && status != Status::Done) {
      status_ = status;
      message_ = message;
    }
    return;
  }
  ending_ = true;
  status_ = status;
  message_ = message;
  stopSource();
  closeSource();
  QString error;
  if (!closeOutputs(&error) && (status_ == Status::Done || status_ == Status::OutputFailed)) {
    status_ = Status::OutputFailed;
    if (message_.isEmpty()) message_ = error;
  }
  ended_ = true;
  emit finished(int(status_));
}

void Capture::flush() {
  if (ending_) return;
  QString error;
  if (!flushOutputs(&error)) end(Status::OutputFailed, error);
}

void Capture::outputFailed(const QString& error) {
  if (ending_) {
    end(Status::OutputFailed, error);
    return;
  }
  // Not from inside a delivery slot: the worker is stopped from the event loop.
  QTimer::singleShot(0, this, [this, error] { end(Status::OutputFailed, error); });
}

}  // namespace tarnvel::capture
