/*
 * Turns raw sweeps into per-variable plot series and log rows. setSampled() lays out the channels,
 * giving each one its byte offset inside a sweep. deal() slices each sweep at those offsets,
 * decodes each slice and appends it to the channel's x and y lists, plus exact for wide integers.
 * It also writes one tab-separated log line, and every kRefreshEvery sweeps it fills the hex and
 * decimal cells for display. clear() empties the series and arms the dropping of the next sweep.
 */
#include "global/MonitorData.h"

#include <algorithm>
#include <cstdio>

#include "common/Platform.h"

namespace tarnvel::global {

void MonitorData::setSampled(const QList<MonitorRow>& rows) {
  channels_.clear();
  channels_.reserve(rows.size());
  sweepBytes_ = 0;
  for (const MonitorRow& row : rows) {
    Channel c;
    c.row = row;
    c.rule = typeRuleOf(row.type);
    c.decodable = decodable(row.size, c.rule);
    // Integers wider than 6 bytes also keep their raw 64-bit value, because a double holds only 53
    // bits of mantissa.
    c.keepsExact = (c.rule == TypeRule::Signed || c.rule == TypeRule::Unsigned) && row.size > 6;
    // Sizes 4, 2 and 8 get offsets 0, 4 and 6, and sweepBytes_ ends at 14. A negative size takes
    // no bytes.
    c.offset = sweepBytes_;
    sweepBytes_ += std::max(0, row.size);
    channels_.append(c);
  }
}

QList<MonitorRow> MonitorData::sampled() const {
  QList<MonitorRow> rows;
  for (const Channel& c : channels_) rows.append(c.row);
  return rows;
}

MonitorData::Outcome MonitorData::deal(const Sweep& sweep, QByteArray* log, bool* refresh, Cells* cells) {
  *refresh = false;
  // The first sweep after clear() is discarded, and isclear is then set so that later sweeps are
  // stored.
  if (isclear == 0) {
    isclear = 1;
    return Outcome::Dropped;
  }
  // The counter advances before the layout check, so Failed sweeps also count toward the next
  // refresh.
  ++Global_Data_Count;
  // A sweep must match the current layout exactly, both in total bytes and in one time per
  // channel; otherwise the whole sweep fails.
  if (sweep.bytes.size() != sweepBytes_ || int(sweep.times.size()) != channels_.size()) return Outcome::Failed;

  const auto* bytes = reinterpret_cast<const uint8_t*>(sweep.bytes.constData());
  char time[64];
  for (int i = 0; i < channels_.size(); ++i) {
    Channel& c = channels_[i];
    // The time text is formatted once and used by both log branches.
    const int n = std::snprintf(time, sizeof time, "%.6f", sweep.times[size_t(i)]);
    DecodedValue v;
    if (!c.decodable || !decodeValue(bytes + c.offset, c.row.size, c.rule, &v)) {
      // Skipped: the other variables keep their values, the log its columns.
      log->append('\t').append(time, n).append('\t');
      continue;
    }
    c.newest = v;
    c.y.append(v.toDouble());
    // Signed values are kept as their two's-complement bit pattern in 64 bits.
    if (c.keepsExact) c.exact.append(v.kind == DecodedValue::Kind::Signed ? uint64_t(v.i) : v.u);
    c.x.append(sweep.times[size_t(i)]);
    log->append(v.logText()).append('\t').append(time, n).append('\t');
  }
  log->append(common::platform::lineEnd());

  if (Global_Data_Count >= kRefreshEvery) {
    Global_Data_Count = 0;
    *refresh = true;
    // The hex cells show this sweep's raw bytes. A decodable channel whose decode just failed
    // shows its newest earlier value in the decimal cell.
    cells->hex.clear();
    cells->dec.clear();
    for (const Channel& c : channels_) {
      cells->hex.append(hexText(bytes + c.offset, c.row.size));
      cells->dec.append(c.decodable ? c.newest.valueText() : QString());
    }
  }
  return Outcome::Stored;
}

MonitorData::Batch MonitorData::dealBatch(const std::deque<Sweep>& sweeps, QByteArray* log, Cells* cells) {
  Batch batch;
  for (const Sweep& sweep : sweeps) {
    // Processing stops at the probe-gone marker; it and the sweeps after it do not count in taken.
    if (sweep.probeGone) {
      batch.probeGone = true;
      break;
    }
    ++batch.taken;
    bool due = false;
    // Dropped and Failed sweeps count in taken but not in stored.
    if (deal(sweep, log, &due, cells) == Outcome::Stored) ++batch.stored;
    batch.refresh |= due;
  }
  return batch;
}

QStringList MonitorData::undecodable() const {
  QStringList names;
  for (const Channel& c : channels_)
    if (!c.decodable) names.append(c.row.name.trimmed());
  return names;
}

QString MonitorData::skippedNotice() const {
  const QStringList names = undecodable();
  if (names.isEmpty()) return {};
  return QStringLiteral("以下变量无法按类型解码，已跳过：%1").arg(names.join(QStringLiteral("、")));
}

void MonitorData::emptyLists() {
  for (Channel& c : channels_) {
    c.x.clear();
    c.y.clear();
    c.exact.clear();
  }
}

void MonitorData::clear() {
  isclear = 0;
  isfirstDraw = 0;
  emptyLists();
}

void MonitorData::dropOldest() {
  for (Channel& c : channels_) {
    // x, y and exact are trimmed together. exact stays empty for channels without keepsExact,
    // which is harmless because dropFront limits itself to the current size.
    if (c.y.isEmpty()) continue;
    c.x.dropFront(1);
    c.y.dropFront(1);
    c.exact.dropFront(1);
  }
}

plot::Window MonitorData::timeWindow(int i, double span) const {
  const Channel& c = channels_[i];
  plot::Window w;
  w.floating = c.rule == TypeRule::Float || c.rule == TypeRule::Double;
  if (c.x.isEmpty()) return w;
  // The first sample not older than newest - span (the whole list while it is shorter).
  int from = 0;
  // With x = [0,1,2,3,4] and span 2.5, the search looks for 1.5, lands on index 2 and keeps
  // [2,3,4].
  if (c.x.last() > span) from = int(std::lower_bound(c.x.begin(), c.x.end(), c.x.last() - span) - c.x.begin());
  w.x = c.x.mid(from);
  w.y = c.y.mid(from);
  return w;
}

QByteArray MonitorData::logHeader() const {
  QByteArray header;
  // Each channel gets two columns, its value and its time, in the same order that deal() writes
  // them.
  for (const Channel& c : channels_) header.append(c.row.name.toUtf8()).append("\ttime(s)\t");
  return header.append(common::platform::lineEnd());
}

}  // namespace tarnvel::global
