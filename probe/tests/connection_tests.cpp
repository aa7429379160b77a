#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "SimProbes.h"
#include "dapsim/UsbProbe.h"
#include "probe/Connection.h"
#include "probe/CoreState.h"
#include "probe/ThreadConnection.h"

using namespace tarnvel;

namespace {

using tarnvel::probe::FailureKind;

TEST(ProbeTables, ClockAndResetChoices) {
  ASSERT_EQ(probe::clockTable().size(), 11u);
  EXPECT_STREQ(probe::clockTable()[probe::kDefaultClockIndex].text, "1MHz");
  EXPECT_EQ(probe::clockHz(probe::kDefaultClockIndex), 1000000u);
  EXPECT_EQ(probe::clockHz(0), 10000000u);
  EXPECT_EQ(probe::clockHz(10), 5000u);
  EXPECT_EQ(probe::resetStepForChoice(0), probe::ResetStep::None);
  EXPECT_EQ(probe::resetStepForChoice(1), probe::ResetStep::Software);
  EXPECT_EQ(probe::resetStepForChoice(2), probe::ResetStep::Hardware);
}

TEST(FailureClassification, ByTextOnly) {
  const struct {
    const char* text;
    FailureKind kind;
  } rows[] = {
      {"read error", FailureKind::ProbeGone},
      {"read error: device gone", FailureKind::Other},
      {"No ACK received", FailureKind::LostAck},
      {"No ACK received ", FailureKind::Other},
      {"Memory transfer fault @ 0x20000000-0x20000003", FailureKind::MemoryFault},
      {"DAP_Transfer: Memory transfer fault @ 0x0-0x3", FailureKind::MemoryFault},
      {"", FailureKind::Other},
      {"Probe is not open", FailureKind::Other},
  };
  for (const auto& r : rows) EXPECT_EQ(probe::classifyFailure(r.text), r.kind) << r.text;
  EXPECT_EQ(probe::failureTextOf(dap::Error(dap::ErrorKind::Transport, "socket closed")), "read error");
  EXPECT_EQ(probe::failureTextOf(dap::Error(dap::ErrorKind::NoAck, "DPIDR")), "No ACK received");
  EXPECT_EQ(probe::failureTextOf(std::runtime_error("other")), "other");
}

TEST(ProbeListRules, DuplicateNamesKeepTheLastAndCountRuleDecidesRefresh) {
  auto a = dap::makeNetworkProbe("127.0.0.1:1", "CMSIS-DAP A");
  auto b1 = dap::makeNetworkProbe("127.0.0.1:2", "CMSIS-DAP B");
  auto b2 = dap::makeNetworkProbe("127.0.0.1:3", "CMSIS-DAP B");
  const probe::Refresh r = probe::refreshProbes({a, b1, b2}, 0);
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"CMSIS-DAP A", "CMSIS-DAP B", "CMSIS-DAP B"}));
  ASSERT_EQ(r.list.entries().size(), 2u);
  EXPECT_EQ(r.list.find("CMSIS-DAP B"), b2);
  EXPECT_EQ(r.list.find("CMSIS-DAP A"), a);
  EXPECT_EQ(r.list.find("missing"), nullptr);
  // Same count, other probes: nothing changes.
  EXPECT_FALSE(probe::refreshProbes({b1, b2, a}, 3).changed);
  EXPECT_TRUE(probe::refreshProbes({}, 3).changed);
}

class ConnectionTest : public ::testing::Test {
 protected:
  tarnvel::probe::test::SimProbeOnTcp target{"Tarnvel CMSIS-DAP"};
  probe::ProbeList list() { return probe::ProbeList({target.probe()}); }
  int sleeps = 0;
  probe::Sleeper sleeper = [this](std::chrono::milliseconds ms) {
    EXPECT_EQ(ms.count(), 100);
    ++sleeps;
  };
};

TEST_F(ConnectionTest, SequenceOpensSetsClockResetsAndReadsMemory) {
  ASSERT_TRUE(target.started);
  ASSERT_TRUE(target.sim.target().load(0x20000100, {1, 2, 3, 4, 5}));
  const uint32_t resetsBefore = target.sim.target().resetCount();
  probe::Connected c = probe::connect(list(), "Tarnvel CMSIS-DAP", probe::ResetStep::AssertReset,
                                      probe::clockHz(10), nullptr, sleeper);
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(target.sim.swdClock(), 5000u);
  EXPECT_GT(target.sim.target().resetCount(), resetsBefore);
  ASSERT_TRUE(c.daplink && c.dap && c.dap->core);
  EXPECT_EQ(c.dap->core->read(0x20000101, 3), (std::vector<uint8_t>{2, 3, 4}));
  c.daplink->close();
}

TEST_F(ConnectionTest, NoResetChoiceMakesNoReset) {
  const uint32_t resetsBefore = target.sim.target().resetCount();
  probe::Connected c =
      probe::connect(list(), "Tarnvel CMSIS-DAP", probe::ResetStep::None, 1000000, nullptr, sleeper);
  EXPECT_EQ(target.sim.target().resetCount(), resetsBefore);
  EXPECT_EQ(target.sim.swdClock(), 1000000u);
  c.daplink->close();
}

TEST_F(ConnectionTest, FailureAbandonsTheRestAndHandsBackTheProbe) {
  target.sim.target().setNoAck(true);
  std::shared_ptr<dap::Probe> opened;
  try {
    probe::connect(list(), "Tarnvel CMSIS-DAP", probe::ResetStep::AssertReset, 1000000, &opened, sleeper);
    FAIL() << "connected to a target that does not answer";
  } catch (const std::exception& e) {
    EXPECT_EQ(probe::failureTextOf(e), "No ACK received");
  }
  EXPECT_EQ(sleeps, 0);
  ASSERT_TRUE(opened);
  opened->close();
  EXPECT_THROW(probe::connect(list(), "other name", probe::ResetStep::None, 1000000, nullptr, sleeper),
               std::runtime_error);
}

TEST_F(ConnectionTest, ReconnectAfterLostAcknowledge) {
  probe::Connected c =
      probe::connect(list(), "Tarnvel CMSIS-DAP", probe::ResetStep::AssertReset, 1000000, nullptr, sleeper);
  std::vector<std::shared_ptr<dap::Probe>> enumerated{target.probe()};
  probe::ThreadConnection link(c.dap, c.daplink, "Tarnvel CMSIS-DAP", 2000000, [&] { return enumerated; });
  ASSERT_TRUE(target.sim.target().load(0x20000000, {0xAA, 0xBB, 0xCC, 0xDD}));
  uint8_t bytes[4] = {};

  target.sim.target().setNoAck(true);
  try {
    link.read(0x20000000, bytes, 4);
    FAIL() << "read through a silent target";
  } catch (const std::exception& e) {
    EXPECT_EQ(probe::classifyFailure(probe::failureTextOf(e)), FailureKind::LostAck);
  }
  // While the target stays silent or the probe is not listed, attempts fail
  // and the connection keeps reporting a lost acknowledge, never a gone probe.
  std::string error;
  EXPECT_FALSE(link.reconnect(&error));
  EXPECT_EQ(error, "No ACK received");
  enumerated.clear();
  EXPECT_FALSE(link.reconnect(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(link.ready());
  try {
    link.read(0x20000000, bytes, 4);
    FAIL() << "read through an unfinished reconnection";
  } catch (const std::exception& e) {
    EXPECT_EQ(probe::failureTextOf(e), "No ACK received");
  }

  enumerated = {target.probe()};
  target.sim.target().setNoAck(false);
  ASSERT_TRUE(link.reconnect(&error)) << error;
  EXPECT_NE(link.dap(), c.dap);
  EXPECT_EQ(link.reconnections(), 1u);
  EXPECT_EQ(target.sim.swdClock(), 2000000u);
  link.read(0x20000000, bytes, 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
  link.daplink()->close();
}

// Sweeps repeated on one thread while another writes the variable they read:
// each write waits only for the sweeps in flight, sweeps go on after it, and
// no sweep sent after a write reads what was there before it. A stop ends
// the sweeps.
TEST_F(ConnectionTest, WritesGoBetweenRepeatedSweepsAndAreNeverOvertaken) {
  probe::Connected c =
      probe::connect(list(), "Tarnvel CMSIS-DAP", probe::ResetStep::None, 10000000, nullptr, sleeper);
  probe::ThreadConnection link(c.dap, c.daplink, "Tarnvel CMSIS-DAP", 10000000, {});
  constexpr uint32_t kAddress = 0x20000040;
  const uint32_t zero = 0;
  link.writeWords(kAddress, &zero, 1);

  struct Sweeps : dap::ListSweeps {
    std::atomic<uint32_t> written{0};  // the newest value whose write has returned
    std::atomic<uint64_t> delivered{0};
    std::atomic<int> overtaken{0};
    bool more() override { return true; }
    void done(const uint8_t* bytes, size_t length) override {
      const uint32_t newest = written.load();  // before the value is looked at
      uint32_t value = 0;
      std::memcpy(&value, bytes, std::min<size_t>(length, 4));
      if (value < newest) ++overtaken;
      ++delivered;
    }
  } sweeps;
  std::atomic<bool> stopped{false};
  std::thread sampler([&] {
    try {
      for (;;) link.readListRepeated({{kAddress, 4}}, sweeps);
    } catch (const dap::Error& e) {
      stopped = e.kind() == dap::ErrorKind::Stopped;
    }
  });
  auto waitForSweeps = [&](uint64_t count) {
    for (int i = 0; i < 5000 && sweeps.delivered.load() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return sweeps.delivered.load() >= count;
  };
  ASSERT_TRUE(waitForSweeps(20));
  for (uint32_t value = 1; value <= 30; ++value) {
    link.writeWords(kAddress, &value, 1);
    sweeps.written = value;
    ASSERT_TRUE(waitForSweeps(sweeps.delivered.load() + 3)) << "no sweep after write " << value;
  }
  link.requestStop();
  sampler.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(sweeps.overtaken.load(), 0);
  EXPECT_EQ(target.sim.target().dump(kAddress, 4), (std::vector<uint8_t>{30, 0, 0, 0}));
  c.daplink->close();
}

// A target asleep for a while (each reconnection attempt costs it one
// unanswered transaction): the worker's loop of read, classify, reconnect
// gets through however many attempts it takes, with fresh probe handles from
// each enumeration, and never sees the probe as gone.
TEST_F(ConnectionTest, AsleepTargetIsReachedAgainWithoutLimitOnAttempts) {
  for (unsigned asleep : {20u, 1000u}) {
    SCOPED_TRACE(asleep);
    probe::Connected c =
        probe::connect(list(), "Tarnvel CMSIS-DAP", probe::ResetStep::AssertReset, 1000000, nullptr, sleeper);
    probe::ThreadConnection link(c.dap, c.daplink, "Tarnvel CMSIS-DAP", 1000000,
                                 [&] { return dap::ProbeList{target.probe()}; });
    ASSERT_TRUE(target.sim.target().load(0x20000010, {1, 2, 3, 4}));
    target.sim.target().setNoAckFor(asleep);
    unsigned lostAcks = 0;
    bool read = false;
    for (unsigned pass = 0; pass < 3 * asleep && !read; ++pass) {
      uint8_t bytes[4] = {};
      try {
        link.read(0x20000010, bytes, 4);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
        read = true;
      } catch (const std::exception& e) {
        const std::string text = probe::failureTextOf(e);
        ASSERT_EQ(probe::classifyFailure(text), FailureKind::LostAck) << text;
        ++lostAcks;
        link.reconnect();
      }
    }
    EXPECT_TRUE(read);
    EXPECT_GT(lostAcks, asleep / 3);
    EXPECT_EQ(link.reconnections(), 1u);
    link.daplink()->close();
  }
}

// A network probe that stops answering while its connection stays open: the
// worker's read waits for a response that does not come. A stop request
// reaches that wait at once (not after the transport's 3 s time-out), as a
// stop and not as a gone probe, and closing the probe then waits for nothing.
// The same holds for a reconnection that meets the frozen probe (its close of
// the old probe waits for the probe's answer).
TEST_F(ConnectionTest, StopReachesAWaitForAFrozenProbeAtOnce) {
  using namespace std::chrono;
  auto until = [](const std::function<bool()>& cond) {
    for (auto end = steady_clock::now() + seconds(10); !cond(); std::this_thread::sleep_for(milliseconds(1)))
      if (steady_clock::now() > end) return false;
    return true;
  };
  for (const bool inReconnection : {false, true}) {
    SCOPED_TRACE(inReconnection ? "reconnection" : "read");
    probe::Connected c =
        probe::connect(list(), "Tarnvel CMSIS-DAP", probe::ResetStep::None, 1000000, nullptr, sleeper);
    probe::ThreadConnection link(c.dap, c.daplink, "Tarnvel CMSIS-DAP", 1000000,
                                 [&] { return dap::ProbeList{target.probe()}; });
    std::string failure;
    dap::ErrorKind kind = dap::ErrorKind::Other;
    target.sim.freeze(true);
    std::thread worker([&] {
      uint8_t bytes[256];
      if (inReconnection) {
        if (!link.reconnect(&failure)) kind = dap::ErrorKind::Stopped;
        return;
      }
      try {
        for (;;) link.read(0x20000000, bytes, sizeof bytes);
      } catch (const dap::Error& e) {
        kind = e.kind();
        failure = probe::failureTextOf(e);
      }
    });
    // No ASSERT before the join: a test that gives up must not leave the worker running.
    EXPECT_TRUE(until([&] { return target.server->holdingRequest(); }));
    std::this_thread::sleep_for(milliseconds(20));  // well inside the wait

    const auto closing = steady_clock::now();
    link.requestStop();
    worker.join();
    link.daplink()->close();
    const double waited = duration<double>(steady_clock::now() - closing).count();
    EXPECT_LT(waited, 0.1);
    EXPECT_EQ(kind, dap::ErrorKind::Stopped) << failure;
    EXPECT_EQ(failure, "Stopped");
    target.sim.freeze(false);
  }
}

// Over USB: the probe unplugged while the target does not answer leaves the
// reconnection failing (not listed); plugged in again on the same port, the
// next reconnection finds it by its product name and reads go on.
TEST(UsbReconnection, ProbePluggedInAgainIsPickedUp) {
  ASSERT_TRUE(dapsim::UsbTestbed::preloaded()) << "run under umockdev-wrapper";
  for (dapsim::UsbKind kind : {dapsim::UsbKind::BulkV2, dapsim::UsbKind::HidV1}) {
    SCOPED_TRACE(int(kind));
    dapsim::SimProbe sim(kind == dapsim::UsbKind::HidV1 ? dapsim::ProbeModel::fullSpeedHid()
                                                        : dapsim::ProbeModel::highSpeedBulk());
    ASSERT_TRUE(sim.target().load(0x20000000, {0xAA, 0xBB, 0xCC, 0xDD}));
    dapsim::UsbTestbed testbed;
    dapsim::UsbProbeOptions options;
    options.kind = kind;
    options.product = "Tarnvel CMSIS-DAP";
    dapsim::UsbProbe* usb = &testbed.plug(sim, options);
    const probe::Enumerator enumerate = [] { return dap::enumerateUsbProbes(); };
    probe::Connected c = probe::connect(probe::ProbeList(enumerate()), "Tarnvel CMSIS-DAP",
                                        probe::ResetStep::AssertReset, 1000000, nullptr,
                                        [](std::chrono::milliseconds) {});
    probe::ThreadConnection link(c.dap, c.daplink, "Tarnvel CMSIS-DAP", 1000000, enumerate);
    uint8_t bytes[4] = {};

    sim.target().setNoAck(true);
    try {
      link.read(0x20000000, bytes, 4);
      FAIL() << "read through a silent target";
    } catch (const std::exception& e) {
      EXPECT_EQ(probe::classifyFailure(probe::failureTextOf(e)), FailureKind::LostAck);
    }
    testbed.unplug(*usb);
    std::string error;
    EXPECT_FALSE(link.reconnect(&error));
    EXPECT_FALSE(error.empty());

    options.port = usb->port();
    usb = &testbed.plug(sim, options);
    sim.target().setNoAck(false);
    ASSERT_TRUE(link.reconnect(&error)) << error;
    link.read(0x20000000, bytes, 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
    link.daplink()->close();
  }
}

}  // namespace

namespace tarnvel::probe::coretest {

using tarnvel::probe::CoreState;
namespace dhcsr = tarnvel::probe::dhcsr;

TEST(CoreState, DecodedFromDhcsr) {
  const struct {
    uint32_t value;
    CoreState state;
    const char* text;
  } rows[] = {
      {dhcsr::kSRegRdy, CoreState::Running, "内核：运行"},
      {dhcsr::kSRegRdy | dhcsr::kSRetireSt, CoreState::Running, "内核：运行"},
      {dhcsr::kSSleep, CoreState::Sleeping, "内核：休眠"},
      {dhcsr::kSRegRdy | dhcsr::kSHalt | 0x3, CoreState::Halted, "内核：停止"},
      {dhcsr::kSLockup, CoreState::LockedUp, "内核：锁死"},
      // a debugger may halt a locked-up core: it stays locked up
      {dhcsr::kSLockup | dhcsr::kSHalt, CoreState::LockedUp, "内核：锁死"},
      // a reset since the last read ends a lockup or a halt
      {dhcsr::kSResetSt | dhcsr::kSLockup | dhcsr::kSHalt, CoreState::InReset, "内核：复位中"},
      {dhcsr::kSResetSt, CoreState::InReset, "内核：复位中"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(probe::decodeDhcsr(r.value), r.state) << std::hex << r.value;
    EXPECT_STREQ(probe::coreStateText(r.state), r.text);
  }
  EXPECT_STREQ(probe::coreStateText(CoreState::Unknown), "");
}

// Memory whose DHCSR word the test sets; counts the reads.
struct FakeMemory : dap::TargetMemory {
  uint32_t value = dhcsr::kSRegRdy;
  int reads = 0;
  bool fail = false;
  void read(uint32_t address, uint8_t* out, size_t length) override {
    ++reads;
    if (fail) throw dap::Error(dap::ErrorKind::NoAck, "DHCSR");
    EXPECT_EQ(address, dhcsr::kAddress);
    ASSERT_EQ(length, 4u);
    for (int k = 0; k < 4; ++k) out[k] = uint8_t(value >> (8 * k));
  }
  void writeWords(uint32_t, const uint32_t*, size_t) override {}
  void writeBytes(uint32_t, const uint8_t*, size_t) override {}
};

TEST(CoreState, WatchReadsAtMostOncePerIntervalAndReportsChanges) {
  FakeMemory memory;
  probe::CoreStateWatch watch(250);
  // The first call reads at once and reports the first state.
  EXPECT_TRUE(watch.poll(memory, 1000));
  EXPECT_EQ(watch.state(), CoreState::Running);
  // Passes back to back read nothing until the interval has passed.
  for (int64_t t = 1000; t < 1250; t += 10) EXPECT_FALSE(watch.poll(memory, t));
  EXPECT_EQ(memory.reads, 1);
  // Due again: an unchanged state is read but not reported; a change is.
  EXPECT_FALSE(watch.poll(memory, 1250));
  EXPECT_EQ(memory.reads, 2);
  memory.value = dhcsr::kSLockup;
  EXPECT_FALSE(watch.poll(memory, 1400));
  EXPECT_TRUE(watch.poll(memory, 1500));
  EXPECT_EQ(watch.state(), CoreState::LockedUp);
  // A failed read propagates (the loop classifies it), keeps the state and
  // waits its interval like a good one.
  memory.fail = true;
  EXPECT_THROW(watch.poll(memory, 1750), dap::Error);
  EXPECT_EQ(watch.state(), CoreState::LockedUp);
  EXPECT_FALSE(watch.poll(memory, 1800));
  EXPECT_EQ(memory.reads, 4);
  // After a reconnection the state is reported again even when unchanged.
  memory.fail = false;
  watch.reset();
  EXPECT_TRUE(watch.poll(memory, 2000));
}

// Through the worker's connection, against the simulated target's DHCSR.
TEST_F(ConnectionTest, CoreStateThroughTheThreadConnection) {
  probe::Connected c =
      probe::connect(list(), "Tarnvel CMSIS-DAP", probe::ResetStep::None, 1000000, nullptr, sleeper);
  probe::ThreadConnection link(c.dap, c.daplink, "Tarnvel CMSIS-DAP", 1000000, {});
  auto stateNow = [&] {
    probe::CoreStateWatch watch;
    watch.poll(link, 0);
    return watch.state();
  };
  stateNow();  // clears a reset left from before (S_RESET_ST is cleared by reading it)
  EXPECT_EQ(stateNow(), CoreState::Running);
  // A debugger's halt (C_DEBUGEN | C_HALT with the key) sets S_HALT.
  const uint32_t halt = 0xA05F0003, go = 0xA05F0001;
  link.writeWords(dhcsr::kAddress, &halt, 1);
  EXPECT_EQ(stateNow(), CoreState::Halted);
  link.writeWords(dhcsr::kAddress, &go, 1);
  EXPECT_EQ(stateNow(), CoreState::Running);
  // Held in reset: S_RESET_ST stays set for as long as nRESET is low.
  target.sim.target().setResetPin(false);
  EXPECT_EQ(stateNow(), CoreState::InReset);
  EXPECT_EQ(stateNow(), CoreState::InReset);
  target.sim.target().setResetPin(true);
  stateNow();
  EXPECT_EQ(stateNow(), CoreState::Running);
  c.daplink->close();
}

}  // namespace tarnvel::probe::coretest
