// The receive thread of the SWD print: drains up buffer 0 without pause and
// emits the decoded per-terminal lists after every pass.
#pragma once

#include <QString>
#include <QThread>
#include <QVariantList>
#include <atomic>
#include <cstddef>
#include <memory>

#include "probe/Connection.h"
#include "probe/CoreState.h"
#include "swd/ReceiveLoop.h"

namespace tarnvel::swd {

inline constexpr char kClosedNotice[] = "已关闭连接";
// Passes pending for the taker (the tab's GUI thread) before the receive
// thread waits: seconds of a busy target, so a taker stalled for a moment
// loses nothing and a stuck one does not make memory grow without end.
inline constexpr size_t kPendingPasses = 4096;
inline constexpr char kReadErrorNotice[] = "read error";

// The 17 lists as the tab receives them: one QVariantList per list, holding
// qlonglong / double (waveform display) or QString (data display, one
// character per byte as in ISO 8859-1).
QVariantList toVariantList(const TerminalLists& lists, DisplayMode mode);

DisplayMode displayModeOf(const QString& ShowType);

class RevData : public QThread {
  Q_OBJECT
 public:
  // `dap` is the core handle; `reconnector` (may be null) restores it in
  // place after a lost acknowledge.
  RevData(dap::TargetMemory* dap, uint32_t aUpAddr, const QString& ShowType,
          probe::Reconnectable* reconnector = nullptr, QObject* parent = nullptr);
  // Over the tab's connection, which also reconnects after a lost acknowledge.
  RevData(std::shared_ptr<probe::ThreadConnection> connection, uint32_t aUpAddr, const QString& ShowType,
          QObject* parent = nullptr);
  ~RevData() override;

  // The probe the thread used last (after a reconnection not the tab's own);
  // read it once the thread has ended. Null without a connection record.
  std::shared_ptr<dap::Probe> daplink() const;

  // 1 while running; the tab writes 0 to stop the thread at its next pass.
  std::atomic<int> stopread{0};
  // stopread = 0, and the pass in progress ends after its current probe
  // packet (over a ThreadConnection). Never blocks.
  void requestStop();

  // The display mode, "波形显示" or "数据显示"; read at every pass.
  void setShowType(const QString& ShowType);
  QString ShowType() const;

 signals:
  void signal(QVariantList data);   // waveform display and "read error"
  void signal1(QVariantList data);  // data display
  // The core's state (a probe::CoreState) changed; read between passes at
  // most every CoreStateWatch::kDefaultIntervalMs, over a connection record.
  void coreState(int state);

 protected:
  void run() override;

 private:
  void emitFor(DisplayMode mode, const QVariantList& data);
  void pollCoreState();

  std::shared_ptr<probe::ThreadConnection> connection_;
  ReceiveLoop loop_;
  std::atomic<DisplayMode> mode_;
  probe::CoreStateWatch coreWatch_;
};

}  // namespace tarnvel::swd
