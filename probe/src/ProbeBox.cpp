/*
 * Fills a probe combo box from an enumeration run on a worker thread whenever the box gets a plain
 * left-button press, and builds the clock and reset choice boxes and the core state label.
 * detect_daplink starts at most one enumeration at a time and blocks for up to wait_ for it. If
 * the result arrives in time it is applied at once; otherwise finish runs later from the thread's
 * finished signal. Pending is shared by the thread and the box, so a late result still has
 * somewhere to land, and finish applies each result once.
 */
#include "probe/ProbeBox.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace tarnvel::probe {

ProbeBox::ProbeBox(widgets::universal_module::MyComboBox* box, Enumerator enumerate, QObject* parent)
    : QObject(parent), box_(box), enumerate_(std::move(enumerate)) {
  // eventFilter passes the press on afterwards, so the box still opens after the list is
  // refreshed.
  box_->installEventFilter(this);
}

// What the enumeration thread hands over.
struct ProbeBox::Pending {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  dap::ProbeList probes;
};

void ProbeBox::detect_daplink() {
  // While an enumeration is running, another press starts no thread and only waits again on the
  // same Pending.
  if (!pending_) {
    auto pending = std::make_shared<Pending>();
    pending_ = pending;
    // The thread gets a copy of the enumerator and never touches this, since it may outlive the
    // box.
    Enumerator enumerate = enumerate_;
    QThread* thread = QThread::create([pending, enumerate] {
      dap::ProbeList probes;
      try {
        probes = enumerate ? enumerate() : dap::ProbeList{};
      } catch (const std::exception&) {
        // An enumeration that fails finds nothing; the count rule decides as usual.
      }
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->probes = std::move(probes);
      pending->finished = true;
      pending->done.notify_all();
    });
    // The thread outlives the box if it must; the box only takes its result.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // With this as context, Qt drops the connection if the box is destroyed first, so finish never
    // runs on a dead box.
    connect(thread, &QThread::finished, this, [this, pending] { finish(pending); });
    thread->start();
  }
  std::shared_ptr<Pending> pending = pending_;
  bool finished;
  {
    std::unique_lock<std::mutex> lock(pending->mutex);
    // The predicate form returns false only when wait_ ran out with no result; finish then comes
    // from the signal instead.
    finished = pending->done.wait_for(lock, wait_, [&] { return pending->finished; });
  }
  if (finished) finish(pending);
}

void ProbeBox::finish(const std::shared_ptr<Pending>& pending) {
  // The wait and the finished signal can both deliver the same Pending; the pointer check makes
  // the second delivery do nothing.
  if (pending_ != pending) return;  // applied already
  pending_.reset();
  dap::ProbeList probes;
  {
    std::lock_guard<std::mutex> lock(pending->mutex);
    probes = pending->probes;
  }
  apply(probes);
  emit refreshed();
}

void ProbeBox::apply(const dap::ProbeList& probes) {
  // refreshProbes compares against the current item count; if it reports no change, the items and
  // daplinks stay as they are.
  Refresh r = refreshProbes(probes, box_->count());
  if (!r.changed) return;
  const QString chosen = box_->currentText();
  box_->clear();
  for (const std::string& text : r.texts) box_->addItem(QString::fromStdString(text));
  // The previous selection is kept by its text when that name is listed again.
  const int keep = chosen.isEmpty() ? -1 : box_->findText(chosen);
  if (keep >= 0) box_->setCurrentIndex(keep);
  // Shows the start of a long name in an editable box.
  if (box_->lineEdit()) box_->lineEdit()->setCursorPosition(0);
  daplinks = std::move(r.list);
}

bool ProbeBox::eventFilter(QObject* watched, QEvent* event) {
  // Exact equality: a press with other buttons also held triggers nothing.
  if (watched == box_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->buttons() == Qt::LeftButton)
    detect_daplink();
  return QObject::eventFilter(watched, event);
}

widgets::universal_module::MyComboBox1* makeClockBox(QWidget* parent) {
  QStringList texts;
  for (const ClockChoice& c : clockTable()) texts << QString::fromUtf8(c.text);
  auto* box = new widgets::universal_module::MyComboBox1(texts, parent);
  box->setCurrentIndex(kDefaultClockIndex);
  return box;
}

widgets::universal_module::MyComboBox1* makeResetBox(QWidget* parent) {
  QStringList texts;
  for (const char* t : resetTexts()) texts << QString::fromUtf8(t);
  auto* box = new widgets::universal_module::MyComboBox1(texts, parent);
  box->setCurrentIndex(0);
  return box;
}

CoreStateLabel::CoreStateLabel(QWidget* parent) : QLabel(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Halted, locked-up and in-reset states show in red; Unknown shows empty text.
void CoreStateLabel::showState(int state) {
  state_ = CoreState(state);
  const bool stopped = state_ == CoreState::Halted || state_ == CoreState::LockedUp || state_ == CoreState::InReset;
  setStyleSheet(stopped ? QStringLiteral("color:red;") : QString());
  setText(QString::fromUtf8(coreStateText(state_)));
}

}  // namespace tarnvel::probe
