#include "uart/RevData.h"

#include <QMutexLocker>
#include <QSerialPort>
#include <cstdio>
#include <exception>

#include "uart/Clock.h"

namespace tarnvel::uart {

namespace {

DataType typeOf(const QString& text) {
  return dataTypeFromText(text.toStdString()).value_or(DataType::Int8);
}

}  // namespace

RevData::RevData(QSerialPort* port, int64_t start_time, const QString& type, QObject* parent)
    : QThread(parent),
      ser_(port),
      home_(port ? port->thread() : nullptr),
      start_time_(start_time),
      decoder_(typeOf(type)),
      data_type_(type) {
  qRegisterMetaType<tarnvel::uart::Frame>();
  qRegisterMetaType<QVector<tarnvel::uart::Frame>>();
  if (ser_) ser_->moveToThread(this);
}

RevData::~RevData() {
  requestStop();
  wait();
}

void RevData::reset(const QString* type) {
  QMutexLocker lock(&mutex_);
  resetPending_ = true;
  pendingStart_ = nowMicros();
  if (type) {
    pendingType_ = typeOf(*type);
    data_type_ = *type;
  }
}

bool RevData::resetPending() const {
  QMutexLocker lock(&mutex_);
  return resetPending_;
}

QString RevData::dataType() const {
  QMutexLocker lock(&mutex_);
  return data_type_;
}

QString RevData::failure() const {
  QMutexLocker lock(&mutex_);
  return failure_;
}

void RevData::applyReset() {
  QMutexLocker lock(&mutex_);
  if (!resetPending_) return;
  resetPending_ = false;
  decoder_.reset();
  start_time_ = pendingStart_;
  if (pendingType_) decoder_.setType(*pendingType_);
  pendingType_.reset();
  is_first_rec_ = 0;
  old_time_ = now_time_ = 0;
}

// n bytes read at now_time_, the previous read having been at old_time_: the
// first byte carries the previous read time, the last the current one, the
// others evenly spaced between.
void RevData::stamp(int n, std::vector<double>& out) const {
  const int64_t start = start_time_.load();
  const double a = static_cast<double>(old_time_ - start) / 1e6;
  const double b = static_cast<double>(now_time_ - start) / 1e6;
  out.resize(static_cast<size_t>(n));
  if (n == 1) {
    out[0] = a;
    return;
  }
  for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = a + i * (b - a) / (n - 1);
}

void RevData::run() {
  std::vector<double> stamps;
  std::vector<Frame> frames;
  QString failure;
  while (!stop_ && ser_) {
    applyReset();
    if (ser_->bytesAvailable() == 0 && !ser_->waitForReadyRead(kWaitMs)) {
      const auto err = ser_->error();
      if (err == QSerialPort::TimeoutError || err == QSerialPort::NoError) {
        ser_->clearError();
        continue;  // idle line
      }
      failure = ser_->errorString();
      break;
    }
    const QByteArray chunk = ser_->readAll();
    if (chunk.isEmpty()) {
      if (ser_->error() != QSerialPort::NoError && ser_->error() != QSerialPort::TimeoutError) {
        failure = ser_->errorString();
        break;
      }
      continue;
    }
    ++reads_;
    if (is_first_rec_ == 0) {
      // The first chunk has no earlier read time to stamp it with.
      is_first_rec_ = 1;
      old_time_ = nowMicros();
      continue;
    }
    now_time_ = nowMicros();
    stamp(chunk.size(), stamps);
    old_time_ = now_time_;
    frames.clear();
    try {
      decoder_.feed(reinterpret_cast<const uint8_t*>(chunk.constData()), stamps.data(),
                    static_cast<size_t>(chunk.size()), frames);
    } catch (const std::exception& e) {  // out of memory: end like any other failure
      failure = QString::fromLocal8Bit(e.what());
      break;
    }
    if (!frames.empty()) emit signal(QVector<Frame>(frames.begin(), frames.end()));
  }
  if (!failure.isEmpty()) {
    std::printf("%s 1111111111111\n", failure.toLocal8Bit().constData());
    std::fflush(stdout);
    {
      QMutexLocker lock(&mutex_);
      failure_ = failure;
    }
    // A vanished device keeps its descriptor readable for ever (hang-up):
    // left open, the port's notifier would wake the tab's thread without
    // pause. Closed here, the tab still learns of the failure when it closes.
    if (ser_) ser_->close();
  }
  // Hand the port back so the tab can close it in its own thread.
  if (ser_ && home_) ser_->moveToThread(home_);
}

}  // namespace tarnvel::uart
