/*
 * Checks the global monitor's non-widget pieces, in the order data moves through them. Target
 * bytes are decoded by their type text, and selection entries become monitor rows. Each sweep
 * passes through MonitorData into per-variable channels, log lines and table cells, and those feed
 * redraw curves and the exported workbook. SweepQueue sits between a producing thread and a taker,
 * bounding what waits between them, and the remaining tests fix the write width per alignment and
 * the log file's append behaviour. The tests share no state; each builds its own MonitorData or
 * queue.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <thread>

#include "XlsReadBack.h"
#include "common/Platform.h"
#include "global/GlobalExport.h"
#include "global/ValueWrite.h"
#include "global/MonitorData.h"
#include "global/MonitorLog.h"
#include "global/MonitorRow.h"
#include "global/MonitorTable.h"
#include "global/SweepQueue.h"
#include "global/ValueDecode.h"

namespace tarnvel::global {
namespace {

using Kind = DecodedValue::Kind;

// One decoding case: raw bytes with the type text they are read as, the expected kind, the log
// text, the display value and the hex text.
struct DecodeCase {
  QByteArray bytes;  // target memory order
  QString type;
  Kind kind;
  QByteArray log;
  QString dec;
  QString hex;
};

// Log text keeps a fixed six decimals for float while the display text is the shortest form (0.1,
// 1e-07), and 64-bit integers keep every digit at both ends of their range.
TEST(ValueDecode, ByTypeText) {
  const DecodeCase cases[] = {
      {QByteArray("\xFF", 1), "char", Kind::Signed, "-1", "-1", "FF"},
      {QByteArray("\xFF", 1), "unsigned char", Kind::Unsigned, "255", "255", "FF"},
      {QByteArray("\x00\x80", 2), "short int", Kind::Signed, "-32768", "-32768", "8000"},
      {QByteArray("\x00\x80", 2), "short unsigned int", Kind::Unsigned, "32768", "32768", "8000"},
      {QByteArray("\x00\x00\xC0\x3F", 4), "float", Kind::Float, "1.500000", "1.5", "3FC00000"},
      {QByteArray("\0\0\0\0\0\0\xF0\x3F", 8), "double", Kind::Double, "1.0", "1.0", "3FF0000000000000"},
      {QByteArray("\0\0\0\0\0\0\xF0\x3F", 8), "long double", Kind::Double, "1.0", "1.0", "3FF0000000000000"},
      {QByteArray("\x01\x00\x00\x00", 4), "int ", Kind::Signed, "1", "1", "00000001"},
      {QByteArray("\x02", 1), "_Bool", Kind::Signed, "2", "2", "02"},
      // The whole 8-byte range, exact.
      {QByteArray("\0\0\0\0\0\0\0\x80", 8), "long long int", Kind::Signed, "-9223372036854775808",
       "-9223372036854775808", "8000000000000000"},
      {QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8), "long long int", Kind::Signed, "9223372036854775807",
       "9223372036854775807", "7FFFFFFFFFFFFFFF"},
      {QByteArray("\0\0\0\0\0\0\0\x80", 8), "long long unsigned int", Kind::Unsigned, "9223372036854775808",
       "9223372036854775808", "8000000000000000"},
      {QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), "long long unsigned int", Kind::Unsigned,
       "18446744073709551615", "18446744073709551615", "FFFFFFFFFFFFFFFF"},
      {QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), "long long int", Kind::Signed, "-1", "-1",
       "FFFFFFFFFFFFFFFF"},
      // Floats keep their significant digits; the log keeps the six decimals.
      {QByteArray("\xCD\xCC\xCC\x3D", 4), "float", Kind::Float, "0.100000", "0.1", "3DCCCCCD"},
      {QByteArray("\x95\xBF\xD6\x33", 4), "volatile float", Kind::Float, "0.000000", "1e-07", "33D6BF95"},
  };
  // The trace names the type and the bytes, so a failing row among the many cases can be told
  // apart.
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.type.toStdString() + " " + c.bytes.toHex().toStdString());
    DecodedValue v;
    ASSERT_TRUE(decodeValue(reinterpret_cast<const uint8_t*>(c.bytes.constData()), c.bytes.size(), c.type, &v));
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.logText(), c.log);
    EXPECT_EQ(v.valueText(), c.dec);
    // Hex text reverses the little-endian bytes, most significant first: 00 00 C0 3F reads as
    // 3FC00000.
    EXPECT_EQ(hexText(reinterpret_cast<const uint8_t*>(c.bytes.constData()), c.bytes.size()), c.hex);
  }
}

TEST(ValueDecode, StoredValuesAndRefusals) {
  DecodedValue v;
  const uint8_t tenth[4] = {0xCD, 0xCC, 0xCC, 0x3D};
  ASSERT_TRUE(decodeValue(tenth, 4, "float", &v));
  // A float's double is its shortest decimal, so the stored 0.1 compares equal to the literal 0.1.
  EXPECT_EQ(v.toDouble(), 0.1);  // not 0.100000001490116
  const uint8_t tiny[4] = {0x95, 0xBF, 0xD6, 0x33};
  ASSERT_TRUE(decodeValue(tiny, 4, "float", &v));
  EXPECT_EQ(v.toDouble(), 1e-07);
  const uint8_t top[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
  ASSERT_TRUE(decodeValue(top, 8, "long long unsigned int", &v));
  // 2^63 is kept whole in the unsigned member and as the double 9223372036854775808.0.
  EXPECT_EQ(v.u, uint64_t(1) << 63);
  EXPECT_EQ(v.toDouble(), 9223372036854775808.0);
  const uint8_t nine[9] = {};
  // A byte count other than the type's size is refused: 2 for float, 4 for double, 9 for int.
  EXPECT_FALSE(decodeValue(top, 2, "float", &v));
  EXPECT_FALSE(decodeValue(top, 4, "double", &v));
  EXPECT_FALSE(decodeValue(nine, 9, "int", &v));
  // A zero-length read of an int is accepted and gives 0.
  ASSERT_TRUE(decodeValue(nine, 0, "int", &v));
  EXPECT_EQ(v.i, 0);
}

// Entries come in two shapes: the dialog's five-element one, led by an empty value, and the saved
// four-element one (name, address, size, type).
TEST(MonitorRows, BothEntryShapes) {
  struct Case {
    QVariantList entry;
    MonitorRow row;
  };
  // A dialog text ending in " [type]" loses that suffix but keeps the space before it ("counter
  // [unsigned int]" gives "counter "); element names with no suffix pass whole.
  const Case cases[] = {
      {{QVariant(), "counter [unsigned int]", 4, "unsigned int", "20000100"}, {"counter ", "20000100", 4, "unsigned int"}},
      {{QVariant(), "buf[3]", 1, "char", "20000203"}, {"buf[3]", "20000203", 1, "char"}},
      {{QVariant(), "grid[1][2]", 4, "long int", "20000018"}, {"grid[1][2]", "20000018", 4, "long int"}},
      {{QVariant(), "pos.x [int]", 4, "int", "20000110"}, {"pos.x ", "20000110", 4, "int"}},
      {{"counter ", "20000100", 4, "unsigned int"}, {"counter ", "20000100", 4, "unsigned int"}},
  };
  for (const Case& c : cases) {
    MonitorRow row;
    ASSERT_TRUE(rowFromEntry(c.entry, &row));
    EXPECT_EQ(row, c.row) << row.name.toStdString();
  }
  MonitorRow row;
  // A three-element list fits neither shape and gives no row.
  EXPECT_FALSE(rowFromEntry({1, 2, 3}, &row));
  // The address is hex text without a prefix: "2000010c" gives 0x2000010C.
  EXPECT_EQ(MonitorRow({"a", "2000010c", 2, "short"}).addressValue(), 0x2000010Cu);
  // The saved selection wraps each row as its own four-element list.
  EXPECT_EQ(toSavedSelection({{"a ", "20000100", 4, "int"}}),
            QVariantList{QVariant(QVariantList{"a ", "20000100", 4, "int"})});
}

// Builds a sweep from raw bytes and one time per variable.
Sweep sweepOf(const QByteArray& bytes, std::vector<double> times) {
  Sweep s;
  s.bytes = bytes;
  s.times = std::move(times);
  return s;
}

// One sweep per call: the discard flag, log line layout, refresh cadence and the table cells.
TEST(MonitorData, LogLineFlagsAndValueCells) {
  MonitorData data;
  data.setSampled({{"a ", "20000100", 4, "float"}, {"b", "20000104", 2, "short int"}});
  // The header gives each variable a name column and a time column, then the platform line end.
  EXPECT_EQ(data.logHeader(), QByteArray("a \ttime(s)\tb\ttime(s)\t") + common::platform::lineEnd());
  QByteArray log;
  bool refresh = true;
  MonitorData::Cells cells;

  // After clear the next sweep is dropped whole: no log line, no samples.
  data.clear();  // the next sweep is dropped
  EXPECT_EQ(data.deal(sweepOf(QByteArray("\0\0\xC0\x3F\x00\x80", 6), {0.5, 0.5}), &log, &refresh, &cells),
            MonitorData::Outcome::Dropped);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(data.channel(0).y.size(), 0);

  // Each sweep carries float 1.5 and a short equal to k, with the short's time 1 µs after the
  // float's.
  for (int k = 1; k <= 100; ++k) {
    log.clear();
    const QByteArray b = QByteArray("\0\0\xC0\x3F", 4) + char(k) + char(0);
    ASSERT_EQ(data.deal(sweepOf(b, {k * 0.25, k * 0.25 + 1e-6}), &log, &refresh, &cells),
              MonitorData::Outcome::Stored);
    // A redraw is asked for on every 50th stored sweep, here at k = 50 and k = 100.
    EXPECT_EQ(refresh, k % 50 == 0) << k;
    if (k == 1) {
      // Times print with six decimals, so 0.25 + 1e-6 shows as 0.250001.
      EXPECT_EQ(log, QByteArray("1.500000\t0.250000\t1\t0.250001\t") + common::platform::lineEnd());
    }
  }
  // Cells show the last sweep: the short 100 is 0064 in hex.
  EXPECT_EQ(cells.hex, QStringList({"3FC00000", "0064"}));
  EXPECT_EQ(cells.dec, QStringList({"1.5", "100"}));
  EXPECT_EQ(data.channel(1).y.size(), 100);
  // The last time on channel 1 is 100 × 0.25 + 1e-6 = 25.000001.
  EXPECT_EQ(data.channel(1).x.last(), 25.000001);

  // With every variable decodable there is nothing to report as skipped.
  EXPECT_EQ(data.skippedNotice(), QString());
}

// A batch is dealt in order; a failure report ends it. Each sweep is coded by a letter:
// 'v' a sweep of the variable, 'x' one of the wrong length, 'g' the failure report.
TEST(MonitorData, BatchesUpToAFailureReport) {
  // One batch case: whether clear comes first, the sweep codes, then the expected counts, flags
  // and stored samples.
  struct Case {
    bool cleared;  // the discard flag is 0: the first sweep is dropped
    std::string sweeps;
    quint64 taken, stored;
    bool refresh, gone;
    int samples;
  };
  // taken counts sweeps dealt, dropped or failed ones included; stored counts only kept ones. A
  // failure report is not taken, so "vgvv" takes 1.
  const Case cases[] = {
      {false, "", 0, 0, false, false, 0},
      {false, "vvv", 3, 3, false, false, 3},
      {true, "vvv", 3, 2, false, false, 2},
      {false, "vxv", 3, 2, false, false, 2},
      {false, "vgvv", 1, 1, false, true, 1},  // the sweeps after the report are not dealt
      {false, "gv", 0, 0, false, true, 0},
      {false, std::string(MonitorData::kRefreshEvery, 'v'), 50, 50, true, false, 50},
      {false, std::string(MonitorData::kRefreshEvery, 'v') + "g", 50, 50, true, true, 50},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.cleared ? "cleared " : "") + k.sweeps);
    MonitorData data;
    data.setSampled({{"v", "0", 1, "unsigned char"}});
    if (k.cleared) data.clear();
    std::deque<Sweep> batch;
    // Sweep n carries the byte n + 1 at time 0.01 n, so the 50th sweep carries 50; an 'x' sweep
    // carries two bytes for a one-byte variable.
    for (size_t n = 0; n < k.sweeps.size(); ++n) {
      const char what = k.sweeps[n];
      Sweep s = sweepOf(QByteArray(what == 'x' ? 2 : 1, char(n + 1)), {0.01 * double(n)});
      s.probeGone = what == 'g';
      batch.push_back(s);
    }
    QByteArray log;
    MonitorData::Cells cells;
    // dealBatch needs no refresh flag from the caller; it returns whether one is due.
    const MonitorData::Batch b = data.dealBatch(batch, &log, &cells);
    EXPECT_EQ(b.taken, k.taken);
    EXPECT_EQ(b.stored, k.stored);
    EXPECT_EQ(b.refresh, k.refresh);
    EXPECT_EQ(b.probeGone, k.gone);
    EXPECT_EQ(data.channel(0).y.size(), k.samples);
    EXPECT_EQ(log.count(common::platform::lineEnd()), k.samples);
    // Cells are filled only when a refresh is due, and then hold the last stored value, 50.
    EXPECT_EQ(cells.dec, k.refresh ? QStringList({"50"}) : QStringList());
  }
}

// A variable whose bytes make no value of its type (a 12-byte row taken for a long int, a float of
// 2 bytes) is named once and skipped; every other variable keeps its values, the log its columns.
TEST(MonitorData, UndecodableVariablesAreSkippedNotTheSweep) {
  // The sampled bytes lie back to back: 1 + 12 + 2 + 1 = 16 bytes per sweep.
  MonitorData data;
  data.setSampled({{"a", "0", 1, "char"}, {"grid[1]", "4", 12, "long int"}, {"f ", "10", 2, "float"},
                   {"c", "12", 1, "char"}});
  // Undecodable names are listed with their " " suffix stripped, so "f " appears as "f".
  EXPECT_EQ(data.undecodable(), QStringList({"grid[1]", "f"}));
  EXPECT_EQ(data.skippedNotice(), "以下变量无法按类型解码，已跳过：grid[1]、f");
  // One sweep's bytes: a = 1, twelve 0x07 bytes for grid[1], two bytes for f, c = 3.
  const QByteArray bytes = QByteArray("\x01", 1) + QByteArray(12, '\x07') + QByteArray("\x00\x01", 2) + '\x03';
  QByteArray log;
  bool refresh = false;
  MonitorData::Cells cells;
  for (int k = 1; k <= MonitorData::kRefreshEvery; ++k) {
    log.clear();
    ASSERT_EQ(data.deal(sweepOf(bytes, {1, 1, 1, 1}), &log, &refresh, &cells), MonitorData::Outcome::Stored);
  }
  // A skipped variable leaves an empty value cell but keeps its time column, so columns stay
  // aligned with the header.
  EXPECT_EQ(log, QByteArray("1\t1.000000\t\t1.000000\t\t1.000000\t3\t1.000000\t") + common::platform::lineEnd());
  EXPECT_EQ(data.channel(0).y.size(), MonitorData::kRefreshEvery);
  // Skipped variables store no samples at all.
  EXPECT_EQ(data.channel(1).y.size(), 0);
  EXPECT_EQ(data.channel(2).y.size(), 0);
  EXPECT_EQ(data.channel(3).y.size(), MonitorData::kRefreshEvery);
  ASSERT_TRUE(refresh);
  // Their decimal cells are empty, while the hex cell still shows the raw bytes.
  EXPECT_EQ(cells.dec, QStringList({"1", "", "", "3"}));
  EXPECT_EQ(cells.hex[1], "070707070707070707070707");

  // A sweep that does not carry the sampled bytes is dropped whole.
  log = "kept";
  // Three bytes fall short of the 16 sampled, so the sweep fails and neither log nor channels
  // change.
  EXPECT_EQ(data.deal(sweepOf(bytes.left(3), {1, 1, 1, 1}), &log, &refresh, &cells), MonitorData::Outcome::Failed);
  EXPECT_EQ(log, "kept");
  EXPECT_EQ(data.channel(0).y.size(), MonitorData::kRefreshEvery);
}

// One more sweep than MaxSaveCount makes the oldest sample go; times step 1 ms apart.
TEST(MonitorData, CapacityFirstDrawAndWindow) {
  MonitorData data;
  data.setSampled({{"v", "0", 1, "unsigned char"}});
  QByteArray log;
  bool refresh;
  MonitorData::Cells cells;
  // Samples are y = k & 0xFF at k × 0.001 s for k = 0 … MaxSaveCount.
  for (int k = 0; k < MonitorData::MaxSaveCount + 1; ++k)
    data.deal(sweepOf(QByteArray(1, char(k & 0xFF)), {k * 0.001}), &log, &refresh, &cells);
  const auto& c = data.channel(0);
  ASSERT_EQ(c.y.size(), MonitorData::MaxSaveCount);
  ASSERT_EQ(c.x.size(), MonitorData::MaxSaveCount);
  // Sample 0 has gone, so the oldest left is k = 1.
  EXPECT_EQ(c.x.at(0), 0.001);  // the first sample went
  EXPECT_EQ(c.y.at(0), 1);

  // The newest time is 50.0 s, so a 20 s window runs from 30.0 s: (50.0 − 30.0) / 0.001 + 1 =
  // 20001 samples.
  const plot::Window w = data.timeWindow(0, 20);  // newest 50.0 s: samples from 30.0 s on
  EXPECT_EQ(w.x.first(), 30.0);
  EXPECT_EQ(w.x.last(), 50.0);
  EXPECT_EQ(w.size(), 20001);
  EXPECT_FALSE(w.floating);

  // dropOldest removes one sample from the front of x and y together.
  data.dropOldest();
  EXPECT_EQ(c.y.size(), MonitorData::MaxSaveCount - 1);
  EXPECT_EQ(c.x.at(0), 0.002);
  // clear resets both flags to 0 and empties the channels.
  data.clear();
  EXPECT_EQ(data.isclear, 0);
  EXPECT_EQ(data.isfirstDraw, 0);
  EXPECT_TRUE(c.x.isEmpty());
  // dropOldest on an empty channel does nothing, and a window over it is empty.
  data.dropOldest();  // nothing to drop
  EXPECT_EQ(data.timeWindow(0, 5).size(), 0);
}

// Rows built from entries, their colours, and which rows are sampled.
TEST(MonitorTable, RowsColoursAndSampling) {
  const MonitorRow a{"a ", "20000100", 4, "int"}, b{"buf[3]", "20000203", 1, "char"}, c{"c", "20000108", 2, "short"};
  // A malformed entry makes no row; the others keep their order.
  EXPECT_EQ(tableRowsOf({a.toVariantList(), {1, 2, 3}, {QVariant(), "buf[3]", 1, "char", "20000203"},
                         c.toVariantList()}),
            QList<MonitorRow>({a, b, c}));
  // No entries give no rows.
  EXPECT_TRUE(tableRowsOf({}).isEmpty());

  // Rows 0 and 8 share a colour, and row 17 gets the colour row 9 gets in the redraw test below.
  struct ColourCase {
    int row;
    QString colour;
  };
  for (const ColourCase& k : {ColourCase{0, "#FFD700"}, ColourCase{7, "#CD853F"}, ColourCase{8, "#FFD700"},
                              ColourCase{17, "#00FF00"}})
    EXPECT_EQ(colourOfRow(k.row), k.colour) << k.row;

  // A sampling case: tick boxes per table row, expected sampled rows and their table rows.
  struct SamplingCase {
    QList<bool> chosen;
    QList<MonitorRow> rows;
    QList<int> tableRow;
  };
  // Only ticked rows are sampled, keeping their table index; missing boxes count as unticked and
  // boxes beyond the rows are ignored.
  const SamplingCase cases[] = {
      {{}, {}, {}},
      {{false, false, false}, {}, {}},
      {{true, false, true}, {a, c}, {0, 2}},
      {{false, true}, {b}, {1}},                  // fewer boxes than rows: the rest unchosen
      {{true, true, true, true}, {a, b, c}, {0, 1, 2}},  // more boxes than rows
  };
  for (const SamplingCase& k : cases) {
    const Sampling s = samplingOf({a, b, c}, k.chosen);
    EXPECT_EQ(s.rows, k.rows) << k.chosen.size();
    EXPECT_EQ(s.tableRow, k.tableRow) << k.chosen.size();
  }
  // tableRowOf maps a sampled index through the list.
  EXPECT_EQ(tableRowOf({4, 6}, 1), 6);
  // With an empty list the index is its own table row.
  EXPECT_EQ(tableRowOf({}, 3), 3);  // before the first connection
}

// Curves for a redraw: one per channel that has samples, placed by table row.
TEST(MonitorTable, CurvesOfARedraw) {
  MonitorData data;
  // The float of two bytes does not decode and keeps no samples: no curve.
  data.setSampled({{"a", "0", 1, "unsigned char"}, {"f", "1", 2, "float"}, {"b", "3", 1, "unsigned char"}});
  // Before any sweep no channel has samples, so there are no curves.
  EXPECT_TRUE(curvesOf(data, {2, 5, 9}, {}).isEmpty());  // nothing sampled yet
  QByteArray log;
  bool refresh;
  MonitorData::Cells cells;
  // Four 0x01 bytes give a, f and b one sweep; f's two bytes do not decode.
  ASSERT_EQ(data.deal(sweepOf(QByteArray(4, '\1'), {0.1, 0.1, 0.1}), &log, &refresh, &cells),
            MonitorData::Outcome::Stored);

  struct Case {
    QList<int> tableRow;
    QList<bool> painted;
    QList<Curve> curves;
  };
  // painted is indexed by table row: channel 2 sits on row 9, whose box is unticked, so it is
  // hidden; an empty painted list hides every curve.
  const Case cases[] = {
      // Colour and "Paint" box follow the table row, not the sampled index.
      {{2, 5, 9}, {false, false, true, false, false, true, false, false, false, false},
       {{0, 2, "#6666B2", true}, {2, 9, "#00FF00", false}}},
      {{2, 5, 9}, {}, {{0, 2, "#6666B2", false}, {2, 9, "#00FF00", false}}},
      {{}, {true, true, true}, {{0, 0, "#FFD700", true}, {2, 2, "#6666B2", true}}},
  };
  for (const Case& k : cases) {
    // With an empty tableRow each channel is its own row: channel 2 takes row 2's colour.
    const QList<Curve> curves = curvesOf(data, k.tableRow, k.painted);
    ASSERT_EQ(curves.size(), k.curves.size());
    for (int i = 0; i < curves.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(curves[i].channel, k.curves[i].channel);
      EXPECT_EQ(curves[i].row, k.curves[i].row);
      EXPECT_EQ(curves[i].colour, k.curves[i].colour);
      EXPECT_EQ(curves[i].visible, k.curves[i].visible);
    }
  }
}

// The queue bounds how many sweeps wait and loses none, even with a slow taker.
TEST(SweepQueue, BoundedAndLossless) {
  // The queue holds at most 8 sweeps.
  SweepQueue queue(8);
  std::atomic<size_t> most{0};
  // The producer pushes 2000 sweeps, each stamped with its number, and records the most ever
  // pending.
  std::thread producer([&] {
    for (int k = 0; k < 2000; ++k) {
      bool wasEmpty = false;
      ASSERT_TRUE(queue.push(sweepOf(QByteArray(1, char(k)), {double(k)}), &wasEmpty));
      most = std::max(most.load(), queue.pending());
    }
  });
  std::vector<double> seen;
  // Sleeping 200 µs between takes lets the queue fill, so push has to wait.
  while (seen.size() < 2000) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // a slow taker
    for (const Sweep& s : queue.takeAll()) seen.push_back(s.times[0]);
  }
  producer.join();
  // Pending never went past the capacity of 8.
  EXPECT_LE(most.load(), 8u);
  // Every sweep arrives once and in order: the k-th seen carries time k.
  for (size_t k = 0; k < seen.size(); ++k) ASSERT_EQ(seen[k], double(k));

  // A producer waiting on a full queue is released by close, and later pushes are refused.
  for (int k = 0; k < 8; ++k) {
    // Eight pushes fill the queue again.
    bool e;
    queue.push(Sweep{}, &e);
  }
  // -1 means the ninth push has not returned yet.
  std::atomic<int> result{-1};
  std::thread blocked([&] {
    bool e;
    result = queue.push(Sweep{}, &e) ? 1 : 0;
  });
  // After 20 ms the push is still blocked on the full queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);
  // close releases the waiting push, which returns false.
  queue.close();
  blocked.join();
  EXPECT_EQ(result.load(), 0);
  // Close discards nothing: the 8 queued sweeps remain.
  EXPECT_EQ(queue.pending(), 8u);
}

// wasEmpty reports a push onto an empty queue, the one case where the taker needs waking.
TEST(SweepQueue, WakeUpOnlyWhenEmpty) {
  SweepQueue queue(4);
  bool wasEmpty = false;
  // The first push finds the queue empty.
  queue.push(Sweep{}, &wasEmpty);
  EXPECT_TRUE(wasEmpty);
  queue.push(Sweep{}, &wasEmpty);
  EXPECT_FALSE(wasEmpty);
  // takeAll empties the queue, so the next push reports empty again.
  EXPECT_EQ(queue.takeAll().size(), 2u);
  queue.push(Sweep{}, &wasEmpty);
  EXPECT_TRUE(wasEmpty);
  // Capacity falls as the argument grows: 1 gives 4096, 100000 gives 16.
  EXPECT_EQ(SweepQueue::capacityFor(1), 4096u);
  EXPECT_EQ(SweepQueue::capacityFor(100000), 16u);
}

// Write width: a whole word or halfword only when size and alignment both fit, otherwise byte by
// byte.
TEST(ValueWrites, WidthByAlignment) {
  struct Case {
    uint32_t address;
    int size;
    WriteWidth width;
  };
  // 4 bytes at 0x…100 are a word but at 0x…102 go as bytes; 2 bytes at an even address are a
  // halfword, at an odd one bytes; 1 and 8 bytes always go as bytes.
  const Case cases[] = {
      {0x20000100, 4, WriteWidth::Word},  {0x20000102, 4, WriteWidth::Bytes},
      {0x2000010E, 2, WriteWidth::Halfword}, {0x2000010D, 2, WriteWidth::Bytes},
      {0x20000100, 1, WriteWidth::Bytes}, {0x20000120, 8, WriteWidth::Bytes},
  };
  for (const Case& c : cases) EXPECT_EQ(writeWidthFor(c.address, c.size), c.width) << std::hex << c.address;
}

// The log file takes its header at each open and appends batches after it.
TEST(MonitorLogFile, HeaderThenAppendedBatches) {
  QTemporaryDir dir;
  const QString path = dir.filePath("1.txt");
  MonitorLog log;
  QString error;
  // The header is written as given, line end included.
  ASSERT_TRUE(log.open(path, "a\ttime(s)\t\n", &error));
  EXPECT_TRUE(log.append("1\t0.000001\t\n2\t0.000002\t\n"));
  log.close();
  // A second open of the same second's file appends.
  ASSERT_TRUE(log.open(path, "a\ttime(s)\t\n", &error));
  // Reopening the same path appends a second header instead of truncating.
  log.close();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "a\ttime(s)\t\n1\t0.000001\t\n2\t0.000002\t\na\ttime(s)\t\n");
  // After close an append is refused.
  EXPECT_FALSE(log.append("lost"));
  // An open in a missing folder fails and sets the error text.
  EXPECT_FALSE(log.open(dir.filePath("no/such/dir.txt"), "h", &error));
  EXPECT_FALSE(error.isEmpty());
  // The file is named by the seconds value under ./loginfo/Global.
  EXPECT_EQ(MonitorLog::pathFor(1700000000), "./loginfo/Global/1700000000.txt");
}

// The export is read back: one sheet, a label cell, then a value and a time column per variable.
TEST(GlobalExport, SheetLayoutReadBack) {
  MonitorData data;
  // The 4-byte unsigned counter is followed by a float, 8 bytes per sweep.
  data.setSampled({{"counter ", "20000100", 4, "unsigned int"}, {"buf[3]", "20000203", 4, "float"}});
  QByteArray log;
  bool refresh;
  MonitorData::Cells cells;
  // Sweep k stores counter = k at k × 0.5 s and the float 0.1 at k × 0.5 + 0.25 s.
  for (int k = 1; k <= 3; ++k)
    data.deal(sweepOf(QByteArray(1, char(k)) + QByteArray(3, 0) + QByteArray("\xCD\xCC\xCC\x3D", 4),
                      {k * 0.5, k * 0.5 + 0.25}),
              &log, &refresh, &cells);
  xls::Workbook book;
  QString error;
  ASSERT_TRUE(fillGlobalWorkbook(book, data, &error));
  QTemporaryDir dir;
  // The file keeps the .xlsx name, but save writes the .xls format.
  const QString path = dir.filePath("out.xlsx");  // the content is .xls whatever the name
  ASSERT_TRUE(book.save(path, &error)) << error.toStdString();
  const xls::test::BookDump dump = xls::test::readBack(path);
  ASSERT_TRUE(dump.ok) << dump.error.toStdString();
  ASSERT_EQ(dump.sheets.size(), 1);
  const auto& cellsOf = dump.sheets[0].cells;
  // Row 0 holds the label and then name/time pairs; names keep their trailing space.
  EXPECT_EQ(dump.sheets[0].name, "sheet0");
  EXPECT_EQ(cellsOf.value({0, 0}).toString(), "全局变量");
  EXPECT_EQ(cellsOf.value({0, 1}).toString(), "counter ");
  EXPECT_EQ(cellsOf.value({0, 2}).toString(), "time(s)");
  EXPECT_EQ(cellsOf.value({0, 3}).toString(), "buf[3]");
  EXPECT_EQ(cellsOf.value({0, 4}).toString(), "time(s)");
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(cellsOf.value({k, 1}).toDouble(), k);
    EXPECT_EQ(cellsOf.value({k, 2}).toDouble(), k * 0.5);
    // The float's cell holds the decoded 0.1, not the float's exact binary value.
    EXPECT_EQ(cellsOf.value({k, 3}).toDouble(), 0.1);
    EXPECT_EQ(cellsOf.value({k, 4}).toDouble(), k * 0.5 + 0.25);
  }
  // Three sweeps give data rows 1 to 3 only.
  EXPECT_FALSE(cellsOf.contains({4, 1}));

  // After a clear: the header pairs, no data rows.
  data.clear();
  // Even with no samples, the export still makes one sheet.
  xls::Workbook empty;
  ASSERT_TRUE(fillGlobalWorkbook(empty, data, &error));
  ASSERT_EQ(empty.sheetCount(), 1);
}

// 64-bit integers beyond 2^53 keep every digit in the workbook (text cells),
// as in the log; those a double holds exactly stay numbers.
TEST(GlobalExport, WideIntegersKeepEveryDigit) {
  // Each variable takes a value and a time column, so the values land in columns 1, 3 and 5.
  MonitorData data;
  data.setSampled({{"big_u64", "20000100", 8, "long long unsigned int"},
                   {"big_i64", "20000108", 8, "long long int"},
                   {"u32", "20000110", 4, "unsigned int"}});
  // le writes the low n bytes of v, least significant first, as the target stores them.
  auto le = [](uint64_t v, int n) {
    QByteArray b;
    for (int k = 0; k < n; ++k) b.append(char(v >> (8 * k)));
    return b;
  };
  // 2^53 + 1 = 9007199254740993 has no exact double and goes as text; 2^53 and −42 stay numbers.
  const struct {
    uint64_t u64;
    int64_t i64;
    QVariant u64Cell, i64Cell;
  } rows[] = {
      {18446744073709551615u, INT64_MIN + 1, QVariant(QString("18446744073709551615")),
       QVariant(QString("-9223372036854775807"))},
      {9007199254740993u, -9007199254740993, QVariant(QString("9007199254740993")),
       QVariant(QString("-9007199254740993"))},
      {9007199254740992u, -42, QVariant(9007199254740992.0), QVariant(-42.0)},
  };
  QByteArray log;
  bool refresh;
  MonitorData::Cells cells;
  for (const auto& r : rows)
    data.deal(sweepOf(le(r.u64, 8) + le(uint64_t(r.i64), 8) + le(4000000000u, 4), {1, 1, 1}), &log, &refresh,
              &cells);
  // The log starts with the first u64 written in full.
  EXPECT_TRUE(log.startsWith("18446744073709551615\t")) << log.toStdString();
  xls::Workbook book;
  QString error;
  ASSERT_TRUE(fillGlobalWorkbook(book, data, &error));
  QTemporaryDir dir;
  ASSERT_TRUE(book.save(dir.filePath("wide.xls"), &error)) << error.toStdString();
  const xls::test::BookDump dump = xls::test::readBack(dir.filePath("wide.xls"));
  ASSERT_TRUE(dump.ok) << dump.error.toStdString();
  const auto& got = dump.sheets[0].cells;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(got.value({k + 1, 1}), rows[k].u64Cell) << k;
    EXPECT_EQ(got.value({k + 1, 3}), rows[k].i64Cell) << k;
    // The u32 value 4000000000 stays a number in every row.
    EXPECT_EQ(got.value({k + 1, 5}), QVariant(4000000000.0)) << k;
  }
  // The exact values follow the lists through the clear action's trimming.
  data.dropOldest();
  // dropOldest trims the exact list with the samples, so the second row's u64 moves to the front.
  ASSERT_EQ(data.channel(0).exact.size(), 2);
  EXPECT_EQ(data.channel(0).exact.at(0), 9007199254740993u);
  // The 32-bit channel keeps no exact list.
  EXPECT_TRUE(data.channel(2).exact.isEmpty());
}

// A sheet takes at most kMaxExportVariables variables; one more refuses the whole export.
TEST(GlobalExport, RefusesMoreVariablesThanASheetHolds) {
  QList<MonitorRow> rows;
  // Exactly the limit still exports.
  for (int v = 0; v < kMaxExportVariables; ++v) rows.append({QString("v%1").arg(v), "20000000", 4, "int"});
  MonitorData data;
  data.setSampled(rows);
  xls::Workbook fits;
  QString error;
  EXPECT_TRUE(fillGlobalWorkbook(fits, data, &error));
  EXPECT_EQ(kMaxExportVariables, 127);

  // The 128th variable makes it too many.
  rows.append({"one more", "20000000", 4, "int"});
  data.setSampled(rows);
  xls::Workbook book;
  EXPECT_FALSE(fillGlobalWorkbook(book, data, &error));
  // A refused export adds no sheet at all.
  EXPECT_EQ(book.sheetCount(), 0);
  EXPECT_EQ(error, "最多只能保存127个全局变量！");
}

}  // namespace
}  // namespace tarnvel::global
