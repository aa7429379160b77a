/*
 * Tests the receive side against ArrayMemory, which logs every access as an Op (kind, address,
 * length) and fails accesses queued in failNext. drainUpBuffer is checked for its exact reads and
 * its RdOff write-back, including wraps, the per-pass cap and corrupt descriptors. ReceiveLoop is
 * checked for how each failure is classed and when it reconnects, searches again or closes the
 * probe. RevData threads are checked for the order, signal and content of what they emit while
 * running on their own thread.
 */
#include <gtest/gtest.h>

#include <QMutex>
#include <memory>

#include "ArrayMemory.h"
#include "swd/PrintControlBlock.h"
#include "swd/ReceiveLoop.h"
#include "swd/RevData.h"

namespace tarnvel::swd {
namespace {

using test::ArrayMemory;
using Op = ArrayMemory::Op;
constexpr uint32_t kRam = 0x20000000;
// The descriptor follows the 24-byte block header; the tests treat the word at +12 as the write
// offset and the word at +16 as the read offset.
constexpr uint32_t kDesc = 0x20000018;  // block at 0x20000000
constexpr uint32_t kBuf = 0x20001000;

// Each step rewrites the descriptor and then expects exactly one 24-byte descriptor read, the
// listed data accesses and the resulting RdOff. A 4-byte RdOff write follows only when bytes were
// read, which is why the Empty case ends after the descriptor read.
TEST(DrainUpBuffer, ReadsUnreadBytesAndWritesOffsetBack) {
  struct Step {
    uint32_t rdOff, wrOff;
    std::vector<Op> dataOps;  // accesses after the descriptor read
    uint32_t rdOffAfter;
  };
  // Worked Wrapped case: RdOff 1000 and WrOff 20 in a 1024-byte area give 24 bytes from offset
  // 1000, then 20 from 0, and RdOff becomes 20. LongWrapSplit instead stops at the wrap: it reads
  // 0x10000 bytes from 0x20000 to the end, sets RdOff to 0 and leaves the head for the next pass.
  struct {
    const char* name;
    uint32_t size;
    std::vector<Step> steps;
  } cases[] = {
      {"Empty", 1024, {{10, 10, {}, 10}}},
      {"Plain", 1024, {{10, 50, {{'r', kBuf + 10, 40}, {'w', kDesc + 16, 4}}, 50}}},
      // Wrapped: both parts in order, and the write offset goes back.
      {"Wrapped", 1024, {{1000, 20, {{'r', kBuf + 1000, 24}, {'r', kBuf, 20}, {'w', kDesc + 16, 4}}, 20}}},
      {"WrappedAtZero", 1024, {{1000, 0, {{'r', kBuf + 1000, 24}, {'w', kDesc + 16, 4}}, 0}}},
      {"UpToLastByte", 1024, {{0, 1023, {{'r', kBuf, 1023}, {'w', kDesc + 16, 4}}, 1023}}},
      // However large the area, one pass reads at most kMaxPassBytes.
      {"LongRunSplit",
       0x30000,
       {{0, 0x2FFFF, {{'r', kBuf, kMaxPassBytes}, {'w', kDesc + 16, 4}}, kMaxPassBytes},
        {0x2FF00, 0x10, {{'r', kBuf + 0x2FF00, 0x100}, {'r', kBuf, 0x10}, {'w', kDesc + 16, 4}}, 0x10}}},
      {"LongWrapSplit",
       0x30000,
       {{0x20000, 0x10000, {{'r', kBuf + 0x20000, 0x10000}, {'w', kDesc + 16, 4}}, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayMemory memory(kRam, 0x40000);
    // Byte i holds i * 7 as a char, so every returned byte can be checked against its ring offset
    // (RdOff + i) mod size. The fill stops at 0x30000 so it stays inside the 0x40000-byte memory
    // past kBuf's 0x1000 offset.
    for (uint32_t i = 0; i < std::min<uint32_t>(c.size, 0x30000); ++i)
      memory.put(kBuf + i, std::string(1, char(i * 7)));
    for (const Step& step : c.steps) {
      memory.putRing(kDesc, kBuf, c.size, step.wrOff, step.rdOff);
      memory.ops.clear();
      std::string bytes = drainUpBuffer(memory, kDesc);
      std::vector<Op> expected = {{'r', kDesc, 24}};
      expected.insert(expected.end(), step.dataOps.begin(), step.dataOps.end());
      EXPECT_EQ(memory.ops, expected);
      EXPECT_EQ(memory.word(kDesc + 16), step.rdOffAfter);
      EXPECT_EQ(memory.word(kDesc + 12), step.wrOff) << "WrOff is the firmware's";
      size_t read = 0;
      // The returned byte count must equal the sum of the expected read lengths.
      for (const Op& op : step.dataOps) read += op.kind == 'r' ? op.length : 0;
      ASSERT_EQ(bytes.size(), read);
      for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], char(((step.rdOff + i) % c.size) * 7)) << i;
      }
    }
  }
}

// Each descriptor breaks one rule: a zero size, an area running past 0xFFFFFFFF (0xFFFFFF00 +
// 0x200), a WrOff equal to the size, a RdOff far beyond the size, or every field near all ones.
// drainUpBuffer throws after the descriptor read alone and leaves RdOff untouched.
TEST(DrainUpBuffer, CorruptDescriptorReadsAndWritesNothingMore) {
  struct {
    const char* name;
    uint32_t pBuffer, size, wrOff, rdOff;
  } cases[] = {
      {"SizeZero", kBuf, 0, 0, 0},
      {"PastAddressSpace", 0xFFFFFF00, 0x200, 0x10, 0},
      {"WrOffAtSize", kBuf, 1024, 1024, 0},
      {"RdOffBeyondSize", kBuf, 1024, 0, 0x7FFFFFFF},
      {"Garbage", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayMemory memory(kRam, 0x8000);
    memory.putRing(kDesc, c.pBuffer, c.size, c.wrOff, c.rdOff);
    EXPECT_THROW(drainUpBuffer(memory, kDesc), CorruptDescriptor);
    EXPECT_EQ(memory.ops, (std::vector<Op>{{'r', kDesc, 24}}));
    EXPECT_EQ(memory.word(kDesc + 16), c.rdOff);

    // In the loop it is a failed pass of the plain kind; the next pass reads again.
    ReceiveLoop loop(&memory, kDesc);
    ReceiveLoop::Pass pass = loop.pass(false, DisplayMode::Data);
    EXPECT_EQ(pass.result, ReceiveLoop::Result::Failed);
    EXPECT_EQ(pass.kind, FailureKind::Other);
    // After a valid descriptor is written, the next pass delivers the three bytes as one untagged
    // text, so the failure left no state behind in the loop.
    memory.putRing(kDesc, kBuf, 1024, 3, 0);
    memory.put(kBuf, "abc");
    pass = loop.pass(false, DisplayMode::Data);
    ASSERT_EQ(pass.result, ReceiveLoop::Result::Delivered);
    EXPECT_EQ(pass.lists.texts[kUntagged], std::vector<std::string>{"abc"});
  }
}

// With the block at an odd address, RdOff is unaligned and goes out as a 4-byte byte write instead
// of the word write seen above. Worked numbers: 0x1234 % 1024 = 0x234 is the WrOff, so from RdOff
// 0 the drain reads 0x234 bytes and writes 0x234 back.
TEST(DrainUpBuffer, OffsetOfBlockAtOddAddressIsWrittenAsFourBytes) {
  ArrayMemory memory(kRam, 0x8000);
  const uint32_t desc = kRam + 0x101 + 24;
  memory.putRing(desc, kBuf, 1024, 0x1234 % 1024, 0);
  drainUpBuffer(memory, desc);
  EXPECT_EQ(memory.ops.back(), (Op{'b', desc + 16, 4}));
  EXPECT_EQ(memory.word(desc + 16), 0x1234u % 1024);
}

// A connection that reads through `current` and, on reconnect(), moves to
// `next` (or fails).
struct FakeConnection : dap::TargetMemory, probe::Reconnectable {
  explicit FakeConnection(dap::TargetMemory* first) : current(first) {}
  dap::TargetMemory* current;
  dap::TargetMemory* next = nullptr;
  bool fail = false;
  int reconnects = 0, closes = 0;
  void read(uint32_t a, uint8_t* out, size_t n) override { current->read(a, out, n); }
  void writeWords(uint32_t a, const uint32_t* w, size_t n) override { current->writeWords(a, w, n); }
  void writeBytes(uint32_t a, const uint8_t* b, size_t n) override { current->writeBytes(a, b, n); }
  // Every call is counted. With fail set, current stays where it was; otherwise reading moves to
  // next.
  bool reconnect(std::string*) override {
    ++reconnects;
    if (fail) return false;
    current = next;
    return true;
  }
  void closeProbe() override { ++closes; }
};

class ReceiveLoopTest : public ::testing::Test {
 protected:
  // The memory reaches well past kBuf so that a search from kRam can read its blocks. The block id
  // sits at kRam, and an empty 1024-byte ring sits at kDesc.
  ReceiveLoopTest() : memory(kRam, 0x48000) {
    memory.put(kRam, std::string(kBlockId));
    memory.putRing(kDesc, kBuf, 1024, 0, 0);
  }
  // Bytes go in from the current WrOff, wrapping at 1024, and the new WrOff is stored only after
  // every byte is in place.
  void print(const std::string& s) {
    uint32_t wr = memory.word(kDesc + 12);
    for (char c : s) {
      memory.put(kBuf + wr, &c, 1);
      wr = (wr + 1) % 1024;
    }
    memory.putWord(kDesc + 12, wr);
  }
  ArrayMemory memory;
};

TEST_F(ReceiveLoopTest, FailureKinds) {
  FakeConnection reconnector(&memory);
  ReceiveLoop loop(&reconnector, kDesc, &reconnector);
  print(
      "\xFF"
      "1 5 6\xFF"
      "2");

  // A memory fault and any other failure are ignored; the bytes are read by
  // the next pass, nothing is lost.
  memory.failNext.push_back(dap::Error(dap::ErrorKind::Fault, "fault", kBuf, 8));
  // The fault fails the pass before RdOff moves, so the bytes stay unread for a later pass.
  ReceiveLoop::Pass pass = loop.pass(false, DisplayMode::Waveform);
  EXPECT_EQ(pass.result, ReceiveLoop::Result::Failed);
  EXPECT_EQ(pass.kind, FailureKind::MemoryFault);
  memory.failNext.push_back(dap::Error(dap::ErrorKind::Other, "WAIT"));
  EXPECT_EQ(loop.pass(false, DisplayMode::Waveform).kind, FailureKind::Other);
  // Nothing was lost: the third pass reads all the bytes and yields 5 and 6 on terminal 1.
  pass = loop.pass(false, DisplayMode::Waveform);
  ASSERT_EQ(pass.result, ReceiveLoop::Result::Delivered);
  EXPECT_EQ(pass.lists.numbers[1], (std::vector<Number>{int64_t(5), int64_t(6)}));

  // A decoding failure is a failed pass too, but its bytes were taken.
  print(
      " zz\xFF"
      "3");
  // A decode failure is also classed as Other, yet RdOff now equals WrOff and the decoder holds
  // nothing after it, so the bad bytes are dropped instead of read again.
  EXPECT_EQ(loop.pass(false, DisplayMode::Waveform).kind, FailureKind::Other);
  EXPECT_EQ(memory.word(kDesc + 16), memory.word(kDesc + 12));
  EXPECT_EQ(loop.decoder().AfterData(), "");
  // None of these failure kinds triggers a reconnect.
  EXPECT_EQ(reconnector.reconnects, 0);

  memory.failNext.push_back(dap::Error(dap::ErrorKind::Transport, "gone"));
  pass = loop.pass(false, DisplayMode::Data);
  // A transport error ends with ProbeGone and the fixed text "read error", not the error's own
  // message.
  EXPECT_EQ(pass.result, ReceiveLoop::Result::ProbeGone);
  EXPECT_EQ(pass.failure, "read error");
}

TEST_F(ReceiveLoopTest, LostAckReconnectsAndSearchesFromRamStart) {
  FakeConnection reconnector(&memory);
  ArrayMemory fresh(kRam, 0x48000);
  const uint32_t block = kRam + 0x3000;
  fresh.put(block, std::string(kBlockId));
  fresh.putRing(block + 24, kBuf, 1024, 4, 0);
  fresh.put(kBuf, "wxyz");
  reconnector.next = &fresh;

  ReceiveLoop loop(&reconnector, kDesc, &reconnector);
  // A lost acknowledge reconnects once and moves reading to fresh. The search then starts from
  // kRam, not from the old descriptor, with a 1024-byte read at kRam, and the descriptor it finds
  // at 0x3000 + 24 past kRam replaces the old one.
  memory.failNext.push_back(dap::Error(dap::ErrorKind::NoAck, "no ack"));
  ReceiveLoop::Pass pass = loop.pass(false, DisplayMode::Data);
  EXPECT_EQ(pass.kind, FailureKind::LostAck);
  EXPECT_EQ(reconnector.reconnects, 1);
  EXPECT_EQ(reconnector.current, &fresh);
  EXPECT_EQ(loop.aUpAddr(), block + 24);
  EXPECT_EQ(fresh.ops.front(), (Op{'r', kRam, 1024}));
  EXPECT_EQ(reconnector.closes, 0);
  pass = loop.pass(false, DisplayMode::Data);
  EXPECT_EQ(pass.lists.texts[kUntagged], std::vector<std::string>{"wxyz"});

  // Not found after reconnecting: the probe is closed, the loop goes on.
  ArrayMemory empty(kRam, 0x48000);
  reconnector.next = &empty;
  fresh.failNext.push_back(dap::Error(dap::ErrorKind::NoAck, "no ack"));
  // This reconnect succeeds, but into memory with no block, so closeProbe runs once and the loop
  // keeps its last descriptor address.
  loop.pass(false, DisplayMode::Data);
  EXPECT_EQ(reconnector.closes, 1);
  EXPECT_EQ(loop.aUpAddr(), block + 24);

  // A failed reconnection keeps the handles the loop held.
  reconnector.fail = true;
  empty.failNext.push_back(dap::Error(dap::ErrorKind::NoAck, "no ack"));
  // The third reconnect fails: the pass is Failed and reading stays on empty.
  EXPECT_EQ(loop.pass(false, DisplayMode::Data).result, ReceiveLoop::Result::Failed);
  EXPECT_EQ(reconnector.reconnects, 3);
  EXPECT_EQ(reconnector.current, &empty);
}

// Collects what a RevData thread emits, in order, tagged by signal.
struct Emitted {
  QMutex mutex;
  std::vector<std::pair<int, QVariantList>> items;
};

// Qt::DirectConnection runs each lambda on the emitting thread, so the mutex guards items against
// the test thread. Emissions on signal are tagged 0 and those on signal1 are tagged 1.
void collect(RevData& thread, Emitted& out) {
  QObject::connect(
      &thread, &RevData::signal, &thread,
      [&](QVariantList l) {
        QMutexLocker lock(&out.mutex);
        out.items.emplace_back(0, l);
      },
      Qt::DirectConnection);
  QObject::connect(
      &thread, &RevData::signal1, &thread,
      [&](QVariantList l) {
        QMutexLocker lock(&out.mutex);
        out.items.emplace_back(1, l);
      },
      Qt::DirectConnection);
}

TEST_F(ReceiveLoopTest, StopLetsThePassInProgressDeliverFirst) {
  print(
      "\xFF"
      "2h\xC8llo\xFF"
      "0");
  // With the data display, deliveries go out on signal1.
  RevData thread(&memory, kDesc, QString::fromUtf8(kDataDisplay));
  Emitted emitted;
  collect(thread, emitted);
  // The stop arrives while the data area is being read.
  memory.onRead = [&](uint32_t address, size_t) {
    if (address == kBuf) thread.stopread = 0;
  };
  // A nonzero stopread keeps the thread reading; clearing it to 0 ends the thread.
  thread.stopread = 1;
  thread.start();
  ASSERT_TRUE(thread.wait(10000));

  // The pass that saw the stop still emits its lists before the closing notice, which always comes
  // last.
  ASSERT_GE(emitted.items.size(), 2u);
  auto [lastSignal, last] = emitted.items.back();
  EXPECT_EQ(lastSignal, 1);
  EXPECT_EQ(last, QVariantList{QString("已关闭连接")});
  auto [dataSignal, data] = emitted.items[emitted.items.size() - 2];
  EXPECT_EQ(dataSignal, 1);
  ASSERT_EQ(data.size(), kListCount);
  // 0xC8 arrives as the character U+00C8, not as part of a UTF-8 sequence.
  EXPECT_EQ(data[2].toList(), QVariantList{QString("h\u00C8llo")});
}

TEST_F(ReceiveLoopTest, WaveformDeliveriesAndProbeGone) {
  print(
      "\xFF"
      "1 7 -2.5\xFF"
      "0");
  RevData thread(&memory, kDesc, QString::fromUtf8(kWaveformDisplay));
  Emitted emitted;
  collect(thread, emitted);
  int passes = 0;
  // Each pass begins with a descriptor read, so counting reads at kDesc counts passes.
  memory.onRead = [&](uint32_t address, size_t) {
    // Unplug after a few passes; "read error" goes out on `signal` whatever the mode.
    if (address == kDesc && ++passes == 3) {
      // Switching to the data display during pass 3's descriptor read already sends pass 3 out on
      // signal1.
      thread.setShowType(QString::fromUtf8(kDataDisplay));
      memory.failNext.push_back(dap::Error(dap::ErrorKind::Transport, "unplugged"));
    }
  };
  thread.stopread = 1;
  thread.start();
  ASSERT_TRUE(thread.wait(10000));

  ASSERT_EQ(emitted.items.size(), 4u);  // pass 1 and 2 waveform, pass 3 data, then the notice
  EXPECT_EQ(emitted.items[0].first, 0);
  QVariantList first = emitted.items[0].second;
  ASSERT_EQ(first.size(), kListCount);
  QVariantList t1 = first[1].toList();
  ASSERT_EQ(t1.size(), 2);
  // Waveform deliveries carry integers as LongLong and reals as Double.
  EXPECT_EQ(t1[0].userType(), QMetaType::LongLong);
  EXPECT_EQ(t1[0].toLongLong(), 7);
  EXPECT_EQ(t1[1].userType(), QMetaType::Double);
  EXPECT_EQ(t1[1].toDouble(), -2.5);
  // A pass with nothing new still emits kListCount empty lists.
  for (int i = 0; i < kListCount; ++i) {
    EXPECT_TRUE(emitted.items[1].second[i].toList().isEmpty()) << "nothing new in pass 2";
  }
  EXPECT_EQ(emitted.items[2].first, 1);
  // The read error text goes out on signal (tag 0) even under the data display, and it ends the
  // thread, since stopread was never cleared.
  EXPECT_EQ(emitted.items[3], std::make_pair(0, QVariantList{QString("read error")}));
}

}  // namespace
}  // namespace tarnvel::swd
