// tarnvel-capture uart: the UART print's receive thread (uart::RevData with
// its FrameDecoder) over a serial port opened with the tab's line settings
// (8 data bits, no parity, one stop bit), every good frame one CSV row
// "time_s,ch0,...,ch9": the stamp of the frame's first value and its channel
// values (fields of absent channels empty). As in the tab, the first chunk
// read after opening only starts the clock and is not decoded.
#pragma once

#include <QString>
#include <QVector>
#include <memory>

#include "capture/Capture.h"
#include "capture/OutputWriter.h"
#include "uart/FrameDecoder.h"
#include "widgets/HandOver.h"

class QSerialPort;

namespace tarnvel::uart {
class RevData;
}

namespace tarnvel::capture {

struct UartOptions {
  QString port;
  qint32 baud = 256000;
  QString type = QStringLiteral("Int8");  // the receive thread's type text
  QString out = QStringLiteral("-");
};

class UartCapture : public Capture {
  Q_OBJECT
 public:
  explicit UartCapture(UartOptions options, QObject* parent = nullptr);
  ~UartCapture() override;

  Status begin() override;
  const char* unit() const override { return "frames"; }
  uint64_t bytesWritten() const override { return out_.bytesAppended(); }

 protected:
  void stopSource() override;
  void closeSource() override;
  bool flushOutputs(QString* error) override;
  bool closeOutputs(QString* error) override;

 private:
  // Everything the receive thread handed over, in order.
  void take() override;
  void deliver(const QVector<tarnvel::uart::Frame>& frames);
  void threadEnded();

  UartOptions o_;
  OutputWriter out_;
  QSerialPort* port_ = nullptr;
  // The good frames of each read, bounded as in the tab: the thread waits
  // while the writer is behind.
  std::shared_ptr<widgets::HandOver<QVector<uart::Frame>>> reads_;
  std::unique_ptr<uart::RevData> thread_;
  std::string row_;
};

}  // namespace tarnvel::capture
