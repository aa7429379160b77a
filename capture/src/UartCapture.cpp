/*
 * Captures decoded UART frames to CSV. begin resolves the port, opens it at 8N1 with the chosen
 * baud, writes the header and starts a receive thread that pushes frame batches into a bounded
 * hand-over. The event loop drains the batches through take and deliver, writing one CSV row per
 * frame. If the thread ends on its own, threadEnded drains what is left and ends the capture as
 * Lost. stopSource stops and drains the thread before closeSource closes the port.
 */
#include "capture/UartCapture.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <cstdio>

#include "uart/Clock.h"
#include "uart/RevData.h"

namespace tarnvel::capture {

UartCapture::UartCapture(UartOptions options, QObject* parent) : Capture(parent), o_(std::move(options)) {}

// The hand-over is closed before the receive thread is joined, and the port it reads is deleted
// only after the join.
UartCapture::~UartCapture() {
  if (reads_) reads_->close();
  if (thread_) {
    thread_->requestStop();
    thread_->wait();
  }
  delete port_;
}

Status UartCapture::begin() {
  // A port the system lists by name ("ttyUSB0") or any device path.
  QString location = o_.port;
  // A name without a slash is looked up among the listed ports. If none matches, the name itself
  // stays the location and must exist as a path.
  if (!o_.port.contains(QLatin1Char('/'))) {
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
      if (info.portName() == o_.port) location = info.systemLocation();
  }
  if (!QFileInfo::exists(location)) {
    end(Status::NoProbe, QStringLiteral("%1: no such serial port").arg(o_.port));
    return Status::NoProbe;
  }
  // This object owns port_, a raw pointer handed to the receive thread and deleted in the
  // destructor.
  port_ = new QSerialPort;
  port_->setPortName(location);
  port_->setBaudRate(o_.baud);
  port_->setDataBits(QSerialPort::Data8);
  port_->setParity(QSerialPort::NoParity);
  port_->setStopBits(QSerialPort::OneStop);
  if (!port_->open(QIODevice::ReadWrite)) {
    const QString reason = port_->errorString();
    end(Status::ConnectFailed, QStringLiteral("%1: cannot open the port: %2").arg(o_.port, reason));
    return Status::ConnectFailed;
  }
  QString error;
  QByteArray header("time_s");
  // The header is time_s, then ch0 up to ch(kMaxChannels-1), matching the column count deliver
  // writes.
  for (int c = 0; c < uart::kMaxChannels; ++c) header.append(",ch").append(QByteArray::number(c));
  if (!out_.open(o_.out, &error) || !out_.append(header.append('\n'))) {
    end(Status::OutputFailed, error.isEmpty() ? out_.error() : error);
    return Status::OutputFailed;
  }
  // The thread gets the start time in microseconds, and the sample type selects how frames are
  // decoded.
  thread_ = std::make_unique<uart::RevData>(port_, uart::nowMicros(), o_.type);
  reads_ = std::make_shared<widgets::HandOver<QVector<uart::Frame>>>(uart::kPendingReads);
  connect(
      thread_.get(), &uart::RevData::signal, thread_.get(),
      [reads = reads_, self = this](QVector<uart::Frame> frames) {
        reads->push(std::move(frames), [self] { self->wake(); });
      },
      Qt::DirectConnection);
  // Queued, so threadEnded runs on the event loop after the thread has finished.
  connect(thread_.get(), &QThread::finished, this, &UartCapture::threadEnded, Qt::QueuedConnection);
  thread_->start();
  return Status::Done;
}

void UartCapture::take() {
  if (!reads_) return;
  for (const QVector<uart::Frame>& frames : reads_->takeAll()) deliver(frames);
}

// Writes one row per frame. The row starts with the first stamp at six decimals, then has one
// column per channel, empty beyond f.count. A frame with count 2, stamps[0] 1.25 and values 3 and
// -4 gives "1.250000,3,-4,,…\n". A frame with count 0 gives 0.000000 and all columns empty.
void UartCapture::deliver(const QVector<tarnvel::uart::Frame>& frames) {
  char number[64];
  uint64_t n = 0;
  for (const uart::Frame& f : frames) {
    row_.assign(number, size_t(std::snprintf(number, sizeof number, "%.6f", f.count > 0 ? f.stamps[0] : 0.0)));
    for (int c = 0; c < uart::kMaxChannels; ++c) {
      row_.push_back(',');
      if (c < f.count) row_.append(std::to_string(f.values[size_t(c)]));
    }
    row_.push_back('\n');
    if (!out_.append(row_)) {
      // Rows written before the failure are still counted.
      counted(n);
      outputFailed(out_.error());
      return;
    }
    ++n;
  }
  counted(n);
}

void UartCapture::threadEnded() {
  // An end already under way, such as our own stop, is not reported again; only a thread that
  // ended on its own leads to Lost.
  if (ending() || !thread_) return;
  const QString failure = thread_->failure();
  take();  // the frames it handed over before it ended
  end(Status::Lost, QStringLiteral("%1: port lost (%2) after %3 frames").arg(o_.port, failure).arg(records()));
}

void UartCapture::stopSource() {
  if (!thread_) return;
  // Asks the thread to stop, then drains every 10 ms until it exits.
  thread_->requestStop();
  // A read that waits for room in the hand-over gets it.
  while (!thread_->wait(10)) take();
  take();
  // The final take catches batches pushed after the last drain, before the hand-over is closed.
  reads_->close();
}

void UartCapture::closeSource() {
  if (port_ && port_->isOpen()) port_->close();
}

bool UartCapture::flushOutputs(QString* error) {
  return out_.flush(error);
}

bool UartCapture::closeOutputs(QString* error) {
  return out_.close(error);
}

}  // namespace tarnvel::capture
