/*
 * Samples named globals of an ELF image through a probe and writes one CSV row per sweep. begin()
 * resolves the names into rows and packed byte columns, connects, opens the output with its
 * header, performs the --write values and then starts the RevData thread. The thread's signal only
 * wakes the capture. take() then drains the queued sweeps on the capture's side and decodes each
 * column at its offset. A sweep limit, a lost probe or a refused append ends the run through
 * end(), which stops and drains the thread and closes the probes and the output.
 */
#include "capture/GlobalsCapture.h"

#include <QFileInfo>
#include <cstdio>

#include "capture/ProbeChoice.h"
#include "capture/VariableIndex.h"
#include "elf/Symbols.h"
#include "elf/TypeReader.h"
#include "global/RevData.h"
#include "global/ValueWrite.h"
#include "probe/ThreadConnection.h"
#include "widgets/WriteCodec.h"

namespace tarnvel::capture {

GlobalsCapture::GlobalsCapture(GlobalsOptions options, QObject* parent) : Capture(parent), o_(std::move(options)) {}

// The thread signals into this object, so it must be stopped and joined before the object goes
// away.
GlobalsCapture::~GlobalsCapture() {
  if (thread_) {
    thread_->stop();
    thread_->wait();
  }
}

// Names follow rows_ order, the same order as the values of every row: rows a and b give
// "time_s,a,b\n".
QByteArray GlobalsCapture::header() const {
  QByteArray h("time_s");
  for (const global::MonitorRow& r : rows_) h.append(',').append(r.name.toUtf8());
  return h.append('\n');
}

// Every failure is already reported through end() with Usage. On Done, rows_, columns_ and
// sweepBytes_ describe the sweep layout, and writes_ holds the encoded values.
Status GlobalsCapture::resolve() {
  if (!QFileInfo(o_.image).isFile()) {
    end(Status::Usage, QStringLiteral("%1: no such image file").arg(o_.image));
    return Status::Usage;
  }
  QString romaddress = QStringLiteral("00000000");
  const elf::Enumeration e = elf::enumerateSymbols(o_.image, romaddress);
  if (!e.failure.isEmpty()) {
    end(Status::Usage, QStringLiteral("%1: %2").arg(o_.image, e.failure));
    return Status::Usage;
  }
  const elf::ReadResult r = elf::readImage(e.symbols, o_.image);
  if (!r.failure.isEmpty() || r.groups.isEmpty()) {
    end(Status::Usage, QStringLiteral("%1: %2").arg(o_.image, r.failure.isEmpty() ? elf::messages::noDebugInfo()
                                                                                   : r.failure));
    return Status::Usage;
  }
  // Accepts only plain values whose size decodes under their type's rule, so every column take()
  // meets can be decoded.
  auto entryOf = [&](const QString& name, global::MonitorRow* row, QString* why) {
    VariableEntry v;
    if (!findVariable(r.groups, name, &v, why)) return false;
    if (!v.value) {
      *why = QStringLiteral("%1 (%2, %3 bytes) is not a value that can be sampled").arg(v.name, v.type).arg(v.size);
      return false;
    }
    const global::TypeRule rule = global::typeRuleOf(v.type);
    if (!global::decodable(v.size, rule)) {
      *why = QStringLiteral("%1 (%2, %3 bytes) does not decode as its type").arg(v.name, v.type).arg(v.size);
      return false;
    }
    *row = global::MonitorRow{v.name, v.address, v.size, v.type};
    return true;
  };
  for (const QString& name : o_.names) {
    global::MonitorRow row;
    QString why;
    if (!entryOf(name, &row, &why)) {
      end(Status::Usage, QStringLiteral("%1: %2").arg(name, why));
      return Status::Usage;
    }
    // Columns pack back to back in name order. Rows of 4, 2 and 8 bytes get offsets 0, 4 and 6,
    // and sweepBytes_ becomes 14. take() reads each column at these offsets.
    Column c;
    c.offset = sweepBytes_;
    c.size = row.size;
    c.rule = global::typeRuleOf(row.type);
    columns_.push_back(c);
    sweepBytes_ += row.size;
    rows_.append(row);
  }
  // Writes are resolved and encoded before any connection is made, so a bad value ends the run
  // without touching the target. A written name need not be sampled.
  for (const auto& w : o_.writes) {
    global::MonitorRow row;
    QString why;
    if (!entryOf(w.first, &row, &why)) {
      end(Status::Usage, QStringLiteral("--write %1=%2: %3").arg(w.first, w.second, why));
      return Status::Usage;
    }
    const QByteArray bytes = widgets::encodeWriteValue(w.second, row.size, row.type);
    // An empty encoding means the text does not fit the variable's size and type.
    if (bytes.isEmpty()) {
      end(Status::Usage, QStringLiteral("--write %1=%2: \"%2\" is not a value a %3 of %4 bytes can hold")
                             .arg(w.first, w.second, row.type)
                             .arg(row.size));
      return Status::Usage;
    }
    writes_.append({row, bytes});
  }
  return Status::Done;
}

Status GlobalsCapture::begin() {
  if (o_.names.isEmpty()) {
    end(Status::Usage, QStringLiteral("globals: name at least one variable after the image"));
    return Status::Usage;
  }
  if (const Status s = resolve(); s != Status::Done) return s;

  QString error;
  if (const Status s = connectProbe(o_.probe, o_.enumerate, o_.reset, o_.hz, &opened_, &connection_, &error);
      s != Status::Done) {
    end(s, error);
    return s;
  }
  // The output first: a target is not written for a capture that cannot be kept.
  if (!out_.open(o_.out, &error) || !out_.append(header())) {
    // Only open() fills error; when the header append is refused, the reason is in out_.error().
    end(Status::OutputFailed, error.isEmpty() ? out_.error() : error);
    return Status::OutputFailed;
  }
  // Writes go out in command-line order, after the output exists and before sampling starts. The
  // first probe failure ends the run as ConnectFailed, and the earlier writes stay done.
  for (const auto& w : writes_) {
    try {
      global::writeValue(*connection_, w.first.addressValue(), w.second);
    } catch (const std::exception& e) {
      end(Status::ConnectFailed, QStringLiteral("--write %1: %2")
                                     .arg(w.first.name, QString::fromStdString(probe::failureTextOf(e))));
      return Status::ConnectFailed;
    }
  }
  thread_ = std::make_unique<global::RevData>(connection_, rows_, global::monotonicMicros());
  // A direct connection: the slot runs on the sampling thread and only calls wake(). The sweeps
  // are taken later, through take().
  connect(thread_.get(), &global::RevData::signal, this, [this] { wake(); }, Qt::DirectConnection);
  thread_->start();
  return Status::Done;
}

void GlobalsCapture::take() {
  // After the run has ended nothing is taken. During the wind-down, ended() is still false, so the
  // stopped thread is drained once more.
  if (!thread_ || ended()) return;
  const std::deque<global::Sweep> sweeps = thread_->queue().takeAll();
  char number[64];
  bool lost = false;
  uint64_t n = 0;
  for (const global::Sweep& s : sweeps) {
    // records() + n counts the rows already written plus this batch. With a limit of 10 and 8 rows
    // written, two more rows are taken and the rest are dropped.
    if (o_.sweeps && records() + n >= *o_.sweeps) break;
    // The rows before the lost-probe mark are kept and counted, then the run ends as Lost.
    if (s.probeGone) {
      lost = true;
      break;
    }
    // A sweep whose byte or time count does not match the layout gives no row and no count.
    if (s.bytes.size() != sweepBytes_ || s.times.size() != columns_.size()) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.bytes.constData());
    row_.clear();
    // The first column's time with six decimals: 1.5 is printed as "1.500000".
    row_.append(number, size_t(std::snprintf(number, sizeof number, "%.6f", s.times.empty() ? 0.0 : s.times[0])));
    for (const Column& c : columns_) {
      row_.push_back(',');
      global::DecodedValue v;
      // A value that fails to decode leaves its field empty, so the number of fields stays the
      // same.
      if (global::decodeValue(bytes + c.offset, c.size, c.rule, &v)) {
        const QByteArray text = v.logText();
        row_.append(text.constData(), size_t(text.size()));
      }
    }
    row_.push_back('\n');
    // The rows of this batch that went in are still counted. outputFailed() defers end() to the
    // event loop unless the wind-down is already running.
    if (!out_.append(row_)) {
      counted(n);
      outputFailed(out_.error());
      return;
    }
    ++n;
  }
  counted(n);
  if (lost) {
    end(Status::Lost, QStringLiteral("probe lost (read error) after %1 sweeps").arg(records()));
    return;
  }
  // Reaching the limit ends the run as Done. The drain inside end() then stops at the limit check.
  if (o_.sweeps && records() >= *o_.sweeps) end(Status::Done);
}

// Called by end(): once wait() returns nothing more is queued, so this take() gets the last
// sweeps.
void GlobalsCapture::stopSource() {
  if (!thread_) return;
  thread_->stop();
  thread_->wait();
  take();  // what it handed over before it ended
}

void GlobalsCapture::closeSource() {
  // After a reconnection the connection holds the probe that is open now.
  closeProbes(connection_, opened_);
}

bool GlobalsCapture::flushOutputs(QString* error) {
  return out_.flush(error);
}

bool GlobalsCapture::closeOutputs(QString* error) {
  return out_.close(error);
}

}  // namespace tarnvel::capture
