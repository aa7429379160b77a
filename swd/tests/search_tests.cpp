#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ArrayMemory.h"
#include "swd/PrintControlBlock.h"
#include "swd/SearchThread.h"

namespace tarnvel::swd {
namespace {

using test::ArrayMemory;
constexpr uint32_t S = 0x20000000;
constexpr uint32_t kSpan = kSearchBlockSize * kSearchBlockCount;

TEST(SearchControlBlock, FindsIdOnlyInsideOneBlock) {
  struct {
    std::vector<uint32_t> idOffsets;  // from S
    std::optional<uint32_t> expected;
  } cases[] = {
      {{0}, S + 24},            // at the start address itself
      {{1018}, S + 1018 + 24},  // ends on the last byte of block 0
      {{1019}, std::nullopt},   // straddles blocks 0 and 1
      {{1023}, std::nullopt},
      {{1024}, S + 1024 + 24},            // first byte of block 1
      {{1021, 5000}, S + 5000 + 24},      // a straddling copy is skipped, the next one found
      {{300, 100}, S + 100 + 24},         // first in address order wins
      {{kSpan - 6}, S + kSpan - 6 + 24},  // last possible place
      {{kSpan}, std::nullopt},            // just past the 256 KiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idOffsets[0]);
    ArrayMemory memory(S, kSpan + 4096);
    for (uint32_t at : c.idOffsets) memory.put(S + at, std::string(kBlockId));
    EXPECT_EQ(searchControlBlock(memory, S), c.expected);
    // Blocks are read in order, 1024 bytes each, and the search stops at the hit.
    for (size_t i = 0; i < memory.ops.size(); ++i) {
      EXPECT_EQ(memory.ops[i], (ArrayMemory::Op{'r', S + uint32_t(i) * 1024, 1024}));
    }
    if (!c.expected) {
      EXPECT_EQ(memory.ops.size(), kSearchBlockCount);
    }
  }
}

TEST(SearchControlBlock, ReadFailuresAreThrown) {
  ArrayMemory memory(S, 8 * 1024);  // the 256 KiB run past the end of the RAM
  EXPECT_THROW(searchControlBlock(memory, S), dap::Error);
  // A start so high that the range wraps past 0xFFFFFFFF.
  ArrayMemory top(0xFFFF0000, 0x10000);
  EXPECT_THROW(searchControlBlock(top, 0xFFFF0000), dap::Error);
}

// A failed block read is read again, as the receive loop reads again after a
// failed pass; the probe gone and a stop end the search at once, and a read
// that keeps failing ends it after kSearchReadAttempts tries.
TEST(SearchControlBlock, FailedReadsAreReadAgain) {
  struct CountingReconnector : probe::Reconnectable {
    bool reconnect(std::string*) override { return ++reconnects, true; }
    void closeProbe() override {}
    int reconnects = 0;
  };
  const dap::Error wait(dap::ErrorKind::Other, "DAP_Transfer: target busy (WAIT acknowledge after all retries)");
  const dap::Error fault(dap::ErrorKind::Fault, "fault", S, 1024);
  const dap::Error noAck(dap::ErrorKind::NoAck, "no ack");
  const dap::Error gone(dap::ErrorKind::Transport, "hid read failed");
  const dap::Error stopped(dap::ErrorKind::Stopped, "Stopped");
  struct {
    const char* name;
    std::vector<dap::Error> failures;  // thrown by the first reads, one each
    bool found;
    size_t readsLeft;  // queued failures never reached
    int reconnects;
  } cases[] = {
      {"OneWait", {wait}, true, 0, 0},
      {"WaitsUpToTheLimit", std::vector<dap::Error>(kSearchReadAttempts - 1, wait), true, 0, 0},
      {"FaultThenLostAck", {fault, noAck}, true, 0, 1},
      {"WaitBeyondTheLimit", std::vector<dap::Error>(kSearchReadAttempts + 1, wait), false, 1, 0},
      {"ProbeGone", {wait, gone, wait}, false, 1, 0},
      {"Stopped", {stopped, wait}, false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayMemory memory(S, kSpan + 4096);
    memory.put(S + 3000, std::string(kBlockId));
    memory.failNext.assign(c.failures.begin(), c.failures.end());
    CountingReconnector reconnector;
    if (c.found) {
      EXPECT_EQ(searchControlBlock(memory, S, &reconnector), S + 3000 + 24);
    } else {
      try {
        searchControlBlock(memory, S, &reconnector);
        ADD_FAILURE() << "no failure";
      } catch (const dap::Error& e) {
        EXPECT_EQ(e.what(), c.failures[c.failures.size() - 1 - c.readsLeft].what());
      }
    }
    EXPECT_EQ(memory.failNext.size(), c.readsLeft);
    EXPECT_EQ(reconnector.reconnects, c.reconnects);
  }
}

TEST(ParseStartAddress, HexWithOrWithoutPrefix) {
  struct {
    const char* text;
    std::optional<uint32_t> value;
  } cases[] = {
      {"0x20000000", 0x20000000}, {"20000000", 0x20000000},   {"0X2000aBcD", 0x2000ABCD},
      {" 0x10 ", 0x10},           {"0xFFFFFFFF", 0xFFFFFFFF}, {"0x100000000", std::nullopt},
      {"", std::nullopt},         {"0x", std::nullopt},       {"0x2000g000", std::nullopt},
      {"-0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseStartAddress(c.text), c.value) << c.text;
  }
}

// Runs a search thread to its end and collects what it emitted.
struct SearchRun {
  QVariantList succ;
  QStringList fails;
  int emitted = 0;
};

SearchRun runSearch(const QString& address, dap::TargetMemory* memory) {
  SearchRun run;
  SearchThread thread(address, memory);
  QObject::connect(
      &thread, &SearchThread::search_result_succ, &thread,
      [&](QVariantList r) { run.succ = r, ++run.emitted; }, Qt::DirectConnection);
  QObject::connect(
      &thread, &SearchThread::search_result_fail, &thread, [&](QString m) { run.fails << m, ++run.emitted; },
      Qt::DirectConnection);
  thread.start();
  thread.wait();
  return run;
}

TEST(SearchThread, EmitsExactlyOneResult) {
  ArrayMemory memory(S, kSpan + 4096);
  memory.put(S + 0x400 + 16, std::string(kBlockId) + "-print");

  SearchRun found = runSearch("0x20000000", &memory);
  EXPECT_EQ(found.emitted, 1);
  ASSERT_EQ(found.succ.size(), 1);
  EXPECT_EQ(found.succ[0].toUInt(), S + 0x400 + 16 + 24);

  SearchRun missing = runSearch("0x20000800", &memory);
  EXPECT_EQ(missing.emitted, 1);
  EXPECT_EQ(missing.fails, QStringList{"Can not find OMBRIX"});

  // A failed read and a start address that is not hexadecimal end the search
  // with the failure's text, so the tab leaves its searching state.
  ArrayMemory small(S, 4096);
  SearchRun unreadable = runSearch("20000000", &small);
  EXPECT_EQ(unreadable.emitted, 1);
  ASSERT_EQ(unreadable.fails.size(), 1);
  EXPECT_TRUE(unreadable.fails[0].startsWith("Memory transfer fault @")) << unreadable.fails[0].toStdString();

  memory.failNext.push_back(dap::Error(dap::ErrorKind::Transport, "hid write failed"));
  EXPECT_EQ(runSearch("0x20000000", &memory).fails, QStringList{"read error"});

  SearchRun bad = runSearch("0x2000_0000", &memory);
  EXPECT_EQ(bad.emitted, 1);
  EXPECT_EQ(bad.fails, QStringList{"Invalid start address: 0x2000_0000"});
}

}  // namespace
}  // namespace tarnvel::swd
