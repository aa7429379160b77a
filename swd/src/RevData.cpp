/*
 * Runs the receive loop on its own thread and turns each decoded pass into a Qt list of 17 lists
 * for the tab. Passes go out through signal in the waveform display and through signal1 in the
 * data display. A stop request releases the connection, emits a closing notice and ends the
 * thread. A gone probe emits its notice and ends the thread at once. The display mode is an atomic
 * shared with the GUI thread and is read once per pass.
 */
#include "swd/RevData.h"

namespace tarnvel::swd {

// Integers become qlonglong variants and reals double variants. Texts are read as Latin-1, so each
// target byte maps to one character.
QVariantList toVariantList(const TerminalLists& lists, DisplayMode mode) {
  QVariantList all;
  all.reserve(kListCount);
  for (int i = 0; i < kListCount; ++i) {
    QVariantList one;
    if (mode == DisplayMode::Waveform) {
      one.reserve(int(lists.numbers[i].size()));
      for (const Number& n : lists.numbers[i]) {
        if (const int64_t* v = std::get_if<int64_t>(&n)) {
          one.append(QVariant(qlonglong(*v)));
        } else {
          one.append(QVariant(std::get<double>(n)));
        }
      }
    } else {
      one.reserve(int(lists.texts[i].size()));
      for (const std::string& s : lists.texts[i]) one.append(QString::fromLatin1(s.data(), int(s.size())));
    }
    all.append(QVariant(one));
  }
  return all;
}

DisplayMode displayModeOf(const QString& ShowType) {
  // Any text other than the data display's name, an empty one included, selects the waveform
  // display.
  return ShowType == QString::fromUtf8(kDataDisplay) ? DisplayMode::Data : DisplayMode::Waveform;
}

RevData::RevData(dap::TargetMemory* dap, uint32_t aUpAddr, const QString& ShowType,
                 probe::Reconnectable* reconnector, QObject* parent)
    : QThread(parent), loop_(dap, aUpAddr, reconnector), mode_(displayModeOf(ShowType)) {}

RevData::RevData(std::shared_ptr<probe::ThreadConnection> connection, uint32_t aUpAddr, const QString& ShowType,
                 QObject* parent)
    : QThread(parent),
      connection_(std::move(connection)),
      loop_(connection_.get(), aUpAddr, connection_.get()),
      mode_(displayModeOf(ShowType)) {}

RevData::~RevData() {
  // The loop reads through the connection: never let it outlive it.
  requestStop();
  wait();
}

void RevData::requestStop() {
  // stopread 0 means stop: run hands stopread == 0 to the loop as its stop request.
  stopread = 0;
  if (connection_) connection_->requestStop();
}

std::shared_ptr<dap::Probe> RevData::daplink() const {
  return connection_ ? connection_->daplink() : nullptr;
}

void RevData::setShowType(const QString& ShowType) {
  mode_.store(displayModeOf(ShowType));
}

QString RevData::ShowType() const {
  return QString::fromUtf8(mode_.load() == DisplayMode::Data ? kDataDisplay : kWaveformDisplay);
}

void RevData::emitFor(DisplayMode mode, const QVariantList& data) {
  if (mode == DisplayMode::Waveform) {
    emit signal(data);
  } else {
    emit signal1(data);
  }
}

void RevData::pollCoreState() {
  if (!connection_) return;
  try {
    if (coreWatch_.poll(*connection_, probe::monotonicMillis())) emit coreState(int(coreWatch_.state()));
  } catch (const std::exception&) {
    // The pass that follows meets the same failure and classifies it.
  }
}

void RevData::run() {
  for (;;) {
    ReceiveLoop::Pass pass = loop_.pass(stopread.load() == 0, mode_);
    switch (pass.result) {
      case ReceiveLoop::Result::Closed:
        if (connection_) connection_->release();
        emitFor(mode_.load(), QVariantList{QString::fromUtf8(kClosedNotice)});
        return;
      case ReceiveLoop::Result::ProbeGone:
        // Sent on signal whatever the mode; the tab recognises it by its text alone.
        emit signal(QVariantList{QString::fromLatin1(kReadErrorNotice)});
        return;
      case ReceiveLoop::Result::Delivered:
        // Emitted under the mode the pass was decoded with, not the current one, so the tab can
        // drop passes decoded before a mode change.
        emitFor(pass.mode, toVariantList(pass.lists, pass.mode));
        break;
      case ReceiveLoop::Result::Failed:
        break;
    }
    // Polled after every pass, failed ones included.
    pollCoreState();
  }
}

}  // namespace tarnvel::swd
