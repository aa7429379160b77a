// tarnvel-capture globals: the global monitor's sampling thread (global::RevData)
// on a probe connection made as the tab makes it, every sweep one CSV row
// "time_s,<name>,..." with the values as the tab's log writes them.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "capture/Capture.h"
#include "capture/OutputWriter.h"
#include "global/MonitorRow.h"
#include "global/ValueDecode.h"
#include "probe/Connection.h"

namespace tarnvel::global {
class RevData;
}
namespace tarnvel::probe {
class ThreadConnection;
}

namespace tarnvel::capture {

struct GlobalsOptions {
  QString image;
  QStringList names;
  QString probe;  // product name or HOST:PORT; empty: the first probe
  uint32_t hz = 1000000;
  probe::ResetStep reset = probe::ResetStep::None;
  std::optional<uint64_t> sweeps;
  QString out = QStringLiteral("-");
  QList<QPair<QString, QString>> writes;  // NAME, VALUE, in order
  probe::Enumerator enumerate;            // the probe list (the tabs' by default)
};

class GlobalsCapture : public Capture {
  Q_OBJECT
 public:
  explicit GlobalsCapture(GlobalsOptions options, QObject* parent = nullptr);
  ~GlobalsCapture() override;

  Status begin() override;
  const char* unit() const override { return "sweeps"; }
  uint64_t bytesWritten() const override { return out_.bytesAppended(); }

  // The rows sampled: name, address, size and type of each.
  const QList<global::MonitorRow>& rows() const { return rows_; }
  // The CSV header line (with its line end).
  QByteArray header() const;

 protected:
  void stopSource() override;
  void closeSource() override;
  bool flushOutputs(QString* error) override;
  bool closeOutputs(QString* error) override;

 private:
  Status resolve();
  void take() override;

  GlobalsOptions o_;
  QList<global::MonitorRow> rows_;
  struct Column {
    int offset = 0, size = 0;
    global::TypeRule rule = global::TypeRule::Signed;
  };
  std::vector<Column> columns_;
  int sweepBytes_ = 0;
  QList<QPair<global::MonitorRow, QByteArray>> writes_;
  OutputWriter out_;
  std::shared_ptr<dap::Probe> opened_;
  std::shared_ptr<probe::ThreadConnection> connection_;
  std::unique_ptr<global::RevData> thread_;
  std::string row_;
};

}  // namespace tarnvel::capture
