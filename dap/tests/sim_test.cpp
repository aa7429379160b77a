// The whole library against the simulated probe: bring-up, memory access at
// every size and alignment, failure kinds and their recovery.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "CoreStack.h"
#include "ErrorOf.h"
#include "SimTransport.h"
#include "dap/CortexM.h"
#include "dap/Probe.h"
#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"
#include "dapsim/Target.h"

using namespace tarnvel;

using tarnvel::dap::ErrorKind;

namespace {

constexpr uint32_t kRam = 0x20000000;
constexpr uint8_t kCanary = 0xA5;

// The connection sequence of the tabs, over an in-process simulated probe.
class SimTarget : public ::testing::Test {
 protected:
  void SetUp() override { connect(dapsim::ProbeModel::fullSpeedHid()); }

  void connect(const dapsim::ProbeModel& model) {
    core = nullptr;
    ap = nullptr;
    dp = nullptr;
    probe.reset();
    stack.reset();  // the probe's transport reads the old simulator: gone before it
    sim = std::make_unique<dapsim::SimProbe>(model);
    sim->target().fill(kCanary);
    stack = std::make_unique<tarnvel::dap::test::CoreStack>(
        std::make_shared<dap::Probe>("Sim CMSIS-DAP", "sim",
                                     [this] { return std::make_unique<tarnvel::dap::test::SimTransport>(*sim); }),
        10000000, true);
    probe = stack->probe;
    dp = stack->dp.get();
    ap = stack->ap.get();
    core = stack->core.get();
  }

  std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed + 7 * i + (i >> 8));
    return p;
  }

  static dap::Error failure(const std::function<void()>& f) { return tarnvel::dap::test::errorOf(f); }

  std::unique_ptr<dapsim::SimProbe> sim;
  std::unique_ptr<tarnvel::dap::test::CoreStack> stack;
  std::shared_ptr<dap::Probe> probe;
  dap::DebugPort* dp = nullptr;
  dap::MemAp* ap = nullptr;
  dap::CortexM* core = nullptr;
};

}  // namespace

TEST_F(SimTarget, BringUpReachesTheCoreWithoutHaltingIt) {
  EXPECT_EQ(dp->dpidr(), dapsim::Target::kDpidr);
  EXPECT_EQ(ap->idr(), dapsim::Target::kApIdr);
  EXPECT_EQ(core->cpuid(), dapsim::Target::kCpuid);
  EXPECT_EQ(sim->target().linkState(), dapsim::LinkState::Active);
  EXPECT_EQ(sim->target().ctrlStat() & 0xA0000000u, 0xA0000000u);
  EXPECT_EQ(sim->target().resetCount(), 1u);  // the asserted reset pulsed nRESET
  EXPECT_TRUE(sim->target().resetPin());      // and released it: the firmware runs
  EXPECT_EQ(sim->swdClock(), 10000000u);
  EXPECT_FALSE(sim->target().haltRequested());
}

TEST_F(SimTarget, ResetKindsResetWithoutHalting) {
  for (dap::ResetKind kind : {dap::ResetKind::Software, dap::ResetKind::Hardware}) {
    const uint32_t before = sim->target().resetCount();
    probe->session()->resetTarget(kind);
    EXPECT_EQ(sim->target().resetCount(), before + 1);
    // The port and core built before the reset still read memory.
    EXPECT_EQ(core->read32(dap::cortexm::kCpuid), dapsim::Target::kCpuid);
  }
  EXPECT_FALSE(sim->target().haltRequested());
}

// Reads and byte writes of every length at every alignment around a 1 KiB
// boundary, where TAR must be written again; the canary around each write
// shows any neighbour clobbered.
TEST_F(SimTarget, ReadsAndByteWritesAtEverySizeAndAlignmentAcross1KiB) {
  const std::vector<uint8_t> image = pattern(4096, 3);
  sim->target().load(kRam, image);
  const size_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 64, 67, 255, 1024, 1030, 2100};
  for (uint32_t start = kRam + 0x3F0; start < kRam + 0x400 + 4; ++start) {
    for (size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << std::hex << start << " len " << std::dec << length);
      ASSERT_EQ(core->read(start, length), sim->target().dump(start, length));
    }
  }
  sim->target().fill(kCanary);
  uint8_t seed = 0;
  for (uint32_t start = kRam + 0x7F8; start < kRam + 0x800 + 4; ++start) {
    for (size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << std::hex << start << " len " << std::dec << length);
      const std::vector<uint8_t> data = pattern(length, ++seed);
      core->writeBytes(start, data.data(), data.size());
      std::vector<uint8_t> expected(length + 16, kCanary);
      std::copy(data.begin(), data.end(), expected.begin() + 8);
      ASSERT_EQ(sim->target().dump(start - 8, length + 16), expected);
      sim->target().fill(kCanary);
    }
  }
}

TEST_F(SimTarget, WordWritesAcross1KiBAndUnalignedRefusal) {
  for (size_t count : {1u, 2u, 15u, 16u, 17u, 300u, 700u}) {
    const uint32_t start = kRam + 0x400 - 8;
    std::vector<uint32_t> words(count);
    std::iota(words.begin(), words.end(), 0x11223300u + count);
    core->writeWords(start, words.data(), count);
    const std::vector<uint8_t> mem = sim->target().dump(start - 4, 4 * count + 8);
    ASSERT_EQ(std::vector<uint8_t>(mem.begin(), mem.begin() + 4), std::vector<uint8_t>(4, kCanary));
    for (size_t i = 0; i < count; ++i) {
      const uint32_t w = uint32_t(mem[4 + 4 * i]) | uint32_t(mem[5 + 4 * i]) << 8 |
                         uint32_t(mem[6 + 4 * i]) << 16 | uint32_t(mem[7 + 4 * i]) << 24;
      ASSERT_EQ(w, words[i]) << i;
    }
    ASSERT_EQ(std::vector<uint8_t>(mem.end() - 4, mem.end()), std::vector<uint8_t>(4, kCanary));
    sim->target().fill(kCanary);
  }
  const uint32_t w = 1;
  EXPECT_EQ(failure([&] { core->writeWords(kRam + 2, &w, 1); }).kind(), ErrorKind::Other);
  EXPECT_EQ(sim->target().dump(kRam, 8), std::vector<uint8_t>(8, kCanary));
}

// Scattered items in one batch: posted reads come back in list order, merged
// neighbours and items sharing a word included.
TEST_F(SimTarget, ReadListReturnsEveryItemInItsOwnOrder) {
  sim->target().load(kRam, pattern(8192, 11));
  const std::vector<dap::ReadItem> items = {
      {kRam + 0x1000, 4}, {kRam + 0x10, 1},  {kRam + 0x11, 2},    {kRam + 0x3FE, 4}, {kRam + 0x13, 1},
      {kRam + 0x800, 0},  {kRam + 0x200, 8}, {kRam + 0x1FF0, 16}, {kRam + 0x10, 4},  {kRam + 0x402, 300},
  };
  for (uint32_t gap : {0u, 16u, 4096u}) {
    const auto values = core->readList(items, gap);
    ASSERT_EQ(values.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(values[i], sim->target().dump(items[i].address, items[i].size))
          << "gap " << gap << " item " << i;
    }
  }
}

// AP reads are posted on the wire; DP reads between them force the probe to
// collect the pending value first. The host sees every value in list order.
TEST_F(SimTarget, PostedReadsMixedWithDpReadsComeBackInOrder) {
  sim->target().load(kRam, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
  dap::Batch batch;
  batch.writeAP(dap::apAddress(0, dap::apreg::kCsw), 0x23000012);
  batch.writeAP(dap::apAddress(0, dap::apreg::kTar), kRam);
  batch.readAP(dap::apAddress(0, dap::apreg::kDrw));
  batch.readDP(dap::dpreg::kDpidr);
  batch.readAP(dap::apAddress(0, dap::apreg::kDrw));
  batch.readAP(dap::apAddress(0, dap::apreg::kIdr));  // bank switch in between
  batch.readAP(dap::apAddress(0, dap::apreg::kTar));
  batch.readAP(dap::apAddress(0, dap::apreg::kDrw));
  dp->dropCaches();
  const std::vector<uint32_t> values = dp->run(batch);
  EXPECT_EQ(values,
            (std::vector<uint32_t>{1, dapsim::Target::kDpidr, 2, dapsim::Target::kApIdr, kRam + 8, 3}));
}

TEST_F(SimTarget, EachFailureKindMapsToItsTextAndTheNextAccessWorks) {
  sim->target().load(kRam, pattern(2048, 5));
  // FAULT in the middle of a block read: the whole range is reported.
  sim->target().addFaultRange(kRam + 0x200, 4);
  dap::Error fault = failure([&] { core->read(kRam + 0x100, 0x300); });
  EXPECT_EQ(fault.kind(), ErrorKind::Fault);
  EXPECT_EQ(dap::failureText(fault), "Memory transfer fault @ 0x20000100-0x200003FF");
  EXPECT_EQ(core->read(kRam + 0x204, 64), sim->target().dump(kRam + 0x204, 64));
  // Unmapped memory faults the same way; a read list reports its span.
  fault = failure([&] { core->readList({{kRam, 4}, {0x60000000, 4}}); });
  EXPECT_EQ(dap::failureText(fault).rfind("Memory transfer fault @ ", 0), 0u);
  sim->target().clearInjectedFaults();

  // WAIT beyond the probe's retries: its own text, then ABORT and recovery.
  sim->target().injectWait(100000);
  dap::Error wait = failure([&] { core->read(kRam, 16); });
  EXPECT_EQ(wait.kind(), ErrorKind::Other);
  EXPECT_NE(dap::failureText(wait).find("WAIT"), std::string::npos);
  sim->target().clearInjectedFaults();
  EXPECT_EQ(core->read(kRam + 3, 9), sim->target().dump(kRam + 3, 9));

  // No acknowledge: every attempt fails alike while the target is silent...
  sim->target().setNoAck(true);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(dap::failureText(failure([&] { core->read(kRam, 4); })), "No ACK received");
  }
  // ...and once it answers again, line reset, DPIDR and power-up bring it back.
  sim->target().setNoAck(false);
  EXPECT_EQ(core->read(kRam, 32), sim->target().dump(kRam, 32));
  EXPECT_EQ(sim->target().ctrlStat() & 0xA0000000u, 0xA0000000u);

  // The probe unplugged.
  sim->dropConnection();
  EXPECT_EQ(dap::failureText(failure([&] { core->read(kRam, 4); })), "read error");
}

TEST_F(SimTarget, UnplugInTheMiddleOfAPipelinedBatchIsAReadError) {
  connect(dapsim::ProbeModel::highSpeedBulk());
  sim->dropAfterRequests(3);
  std::vector<uint8_t> out(64 * 1024);
  const dap::Error e = failure([&] { core->read(kRam, out.data(), out.size()); });
  EXPECT_EQ(dap::failureText(e), "read error");
  EXPECT_GT(sim->counters().requests, 3u);
}

namespace {

// Sweeps of MemAp::readListRepeated() that checks each against the target's
// memory, and calls `onSweep` (with the sweep's index) after each.
struct CheckedSweeps : dap::ListSweeps {
  CheckedSweeps(dapsim::SimProbe& sim, const std::vector<dap::ReadItem>& items, size_t limit)
      : sim(sim), items(items), limit(limit) {}
  bool more() override {
    ++asked;
    return started < limit && (started++, true);
  }
  void done(const uint8_t* bytes, size_t length) override {
    std::vector<uint8_t> expected;
    for (const dap::ReadItem& item : items) {
      const std::vector<uint8_t> b = sim.target().dump(item.address, item.size);
      expected.insert(expected.end(), b.begin(), b.end());
    }
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), expected) << "sweep " << delivered;
    if (onSweep) onSweep(delivered);
    ++delivered;
  }
  dapsim::SimProbe& sim;
  std::vector<dap::ReadItem> items;
  size_t limit, started = 0, asked = 0, delivered = 0;
  std::function<void(size_t)> onSweep;
};

}  // namespace

// Sweeps repeated with their requests in flight together: the probe buffers
// four packets, so one exchange serves four one-packet sweeps, and every
// sweep arrives whole, in item order.
TEST_F(SimTarget, RepeatedSweepsShareExchangesAndArriveWhole) {
  connect(dapsim::ProbeModel::highSpeedBulk());
  sim->target().load(kRam, pattern(4096, 3));
  const std::vector<dap::ReadItem> items = {{kRam + 0x100, 4}, {kRam + 0x203, 3}, {kRam + 0x10, 2}, {kRam + 0x800, 0}};
  CheckedSweeps sweeps(*sim, items, 40);
  sim->resetCounters();
  EXPECT_EQ(core->readListRepeated(items, sweeps), 40u);
  EXPECT_EQ(sweeps.delivered, 40u);
  EXPECT_EQ(sweeps.asked, 41u);
  EXPECT_EQ(sim->counters().requests, 40u);  // one packet a sweep
  EXPECT_LE(sim->counters().exchanges, 11u);
  // The caches the sweeps left are right for the accesses after them.
  EXPECT_EQ(core->read(kRam + 0x203, 3), sim->target().dump(kRam + 0x203, 3));
  CheckedSweeps again(*sim, items, 3);
  EXPECT_EQ(core->readListRepeated(items, again), 3u);
  // Sweeps of several packets each.
  std::vector<dap::ReadItem> many;
  for (uint32_t i = 0; i < 200; ++i) many.push_back({kRam + 16 * i + (i % 3), 1 + i % 4});
  CheckedSweeps large(*sim, many, 10);
  EXPECT_EQ(core->readListRepeated(many, large, 0), 10u);
  // None at all: the caches are as before.
  CheckedSweeps none(*sim, items, 0);
  EXPECT_EQ(core->readListRepeated(items, none), 0u);
  EXPECT_EQ(core->read(kRam + 0x100, 4), sim->target().dump(kRam + 0x100, 4));
  EXPECT_EQ(dap::failureText(failure([&] { core->readListRepeated({{kRam, 0}}, none); })), "Nothing to read");
}

// A failure ends the sweeps: those delivered before it were whole, the one it
// hit and the ones in flight behind it (answered OK by the probe) are never
// delivered, and the port works again at once.
TEST_F(SimTarget, AFailedSweepEndsTheSweepsAndTheOnesBehindItAreDropped) {
  struct Case {
    const char* name;
    std::function<void(dapsim::Target&)> inject;
    ErrorKind kind;
    const char* text;
  };
  const std::vector<Case> cases = {
      // One transfer's WAITs outlast the probe's 256 retries; the next ones answer OK.
      {"wait", [](dapsim::Target& t) { t.injectWait(257); }, ErrorKind::Other, "WAIT"},
      {"fault", [](dapsim::Target& t) { t.addFaultRange(kRam + 0x200, 4); }, ErrorKind::Fault, "fault"},
  };
  for (const Case& c : cases) {
    connect(dapsim::ProbeModel::highSpeedBulk());
    sim->target().load(kRam, pattern(4096, 9));
    const std::vector<dap::ReadItem> items = {{kRam + 0x100, 4}, {kRam + 0x200, 4}};
    CheckedSweeps sweeps(*sim, items, 1000);
    sweeps.onSweep = [&](size_t k) {
      if (k == 5) c.inject(sim->target());
    };
    const dap::Error e = failure([&] { core->readListRepeated(items, sweeps); });
    EXPECT_EQ(e.kind(), c.kind) << c.name;
    EXPECT_NE(dap::failureText(e).find(c.text), std::string::npos) << c.name << ": " << dap::failureText(e);
    // Sweeps 6-8 were in flight when the fault came; sweep 9 met it, and
    // 10-12, sent before its answer arrived, are dropped.
    EXPECT_EQ(sweeps.delivered, 9u) << c.name;
    EXPECT_EQ(sweeps.started, 13u) << c.name;
    sim->target().clearInjectedFaults();
    CheckedSweeps after(*sim, items, 5);
    EXPECT_EQ(core->readListRepeated(items, after), 5u) << c.name;
  }
}

// The real TCP transport against the simulator's server on loopback.
TEST(SimOverTcp, ListedConnectedReadAndUnplugged) {
  dapsim::SimProbe sim(dapsim::ProbeModel::highSpeedBulk());
  dapsim::ServerOptions options;
  options.port = 0;
  dapsim::Server server(sim, options);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  const std::string address = "127.0.0.1:" + std::to_string(server.port());

  // Unreachable entries are left out; the simulator reports its product name.
  const dap::ProbeList probes =
      dap::enumerateProbes({"127.0.0.1:1", address}, std::chrono::milliseconds(300));
  std::shared_ptr<dap::Probe> probe;
  for (const auto& p : probes) {
    if (p->id() == "tcp:" + address) probe = p;
    EXPECT_NE(p->id(), "tcp:127.0.0.1:1");
  }
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->productName(), sim.identity().product);

  dap::Session& session = probe->createSession();
  probe->open();
  probe->assertReset(true);
  probe->setClock(1000000);
  dap::DebugPort dp(probe->link());
  dp.init();
  dp.powerUp();
  dap::MemAp ap(dp, 0);
  ap.init();
  dap::CortexM core(session, ap);
  core.init();
  EXPECT_EQ(probe->link().packetSize(), sim.model().packetSize);
  EXPECT_EQ(probe->link().packetCount(), sim.model().packetCount);

  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
  core.writeBytes(kRam + 1, data.data(), data.size());
  EXPECT_EQ(core.read(kRam + 1, data.size()), data);

  sim.dropAfterRequests(2);
  try {
    core.read(kRam, 32 * 1024);
    FAIL() << "no error";
  } catch (const dap::Error& e) {
    EXPECT_EQ(dap::failureText(e), "read error");
  }
  probe->close();
  sim.restoreConnection();
  // Plugged in again: the same handle opens and reads.
  probe->open();
  dap::DebugPort dp2(probe->link());
  dp2.init();
  dp2.powerUp();
  dap::MemAp ap2(dp2, 0);
  ap2.init();
  EXPECT_EQ(dap::CortexM(session, ap2).read(kRam + 1, 100),
            std::vector<uint8_t>(data.begin(), data.begin() + 100));
  probe->close();
}

// A long write over TCP to a bulk probe (several packets in flight) whose
// target bus goes busy now and then for longer than the WAIT retries. A failed
// attempt may leave any byte of the range old or new, never anything else, and
// nothing outside the range changes; the write goes out as words in the
// aligned middle; the failure says how much of the range was written.
TEST(SimOverTcp, LongWriteThroughBusyPeriodsLandsEveryByteAtItsAddress) {
  dapsim::SimProbe sim(dapsim::ProbeModel::highSpeedBulk());
  sim.target().fill(kCanary);
  dapsim::ServerOptions options;
  options.port = 0;
  dapsim::Server server(sim, options);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  auto probe = dap::makeNetworkProbe("127.0.0.1:" + std::to_string(server.port()), "sim");
  dap::Session& session = probe->createSession();
  probe->open();
  probe->setClock(10000000);
  dap::DebugPort dp(probe->link());
  dp.init();
  dp.powerUp();
  dap::MemAp ap(dp, 0);
  ap.init();
  dap::CortexM core(session, ap);

  constexpr uint32_t kAt = kRam + 0x1001, kLength = 2100, kSpan = 8192;
  auto image = [&] { return sim.target().dump(kAt - 4096, kSpan); };
  std::vector<uint8_t> expected = image();

  // Clean: exact bytes, one access per word in the middle.
  std::vector<uint8_t> data(kLength);
  for (size_t i = 0; i < kLength; ++i) data[i] = uint8_t(i * 13 + 1);
  sim.resetCounters();
  core.writeBytes(kAt, data.data(), kLength);
  std::copy(data.begin(), data.end(), expected.begin() + 4096);
  EXPECT_EQ(image(), expected);
  EXPECT_LT(sim.counters().transactions, kLength / 4 + 200);

  sim.target().setBusyAfterWrites(0.003, 300, 11);
  int failures = 0;
  for (uint8_t round = 1; round <= 6; ++round) {
    SCOPED_TRACE(int(round));
    const std::vector<uint8_t> old = image();
    for (size_t i = 0; i < kLength; ++i) data[i] = uint8_t(i * 13 + 1 + 17 * round);
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 200);
      try {
        core.writeBytes(kAt, data.data(), kLength);
        break;
      } catch (const dap::Error& e) {
        ++failures;
        ASSERT_LT(e.done(), size_t(kLength));
        const std::vector<uint8_t> now = image();
        for (size_t i = 0; i < kSpan; ++i) {
          const bool inside = i >= 4096 && i < 4096 + kLength;
          if (!inside) {
            ASSERT_EQ(now[i], old[i]) << "outside the range at +" << i;
          } else {
            ASSERT_TRUE(now[i] == old[i] || now[i] == data[i - 4096]) << "wrong byte at +" << (i - 4096);
            if (i - 4096 < e.done()) {
              ASSERT_EQ(now[i], data[i - 4096]) << "reported done at +" << (i - 4096);
            }
          }
        }
      }
    }
    std::copy(data.begin(), data.end(), expected.begin() + 4096);
    ASSERT_EQ(image(), expected);
  }
  EXPECT_GT(failures, 0) << "busy periods met";
  probe->close();
}

// A network probe that answers its first question in 350 ms is listed; the
// list asks every entry at once.
TEST(SimOverTcp, SlowNetworkProbesAreListed) {
  std::vector<std::unique_ptr<dapsim::SimProbe>> sims;
  std::vector<std::unique_ptr<dapsim::Server>> servers;
  std::vector<std::string> entries;
  for (int i = 0; i < 3; ++i) {
    sims.push_back(std::make_unique<dapsim::SimProbe>(dapsim::ProbeModel::highSpeedBulk()));
    sims.back()->setResponseDelay(0.35);
    dapsim::ServerOptions options;
    options.port = 0;
    servers.push_back(std::make_unique<dapsim::Server>(*sims.back(), options));
    std::string error;
    ASSERT_TRUE(servers.back()->start(&error)) << error;
    entries.push_back("127.0.0.1:" + std::to_string(servers.back()->port()));
  }
  const dap::ProbeList probes = dap::enumerateProbes(entries);
  size_t listed = 0;
  for (const auto& p : probes) listed += p->id().rfind("tcp:127.0.0.1:", 0) == 0;
  EXPECT_EQ(listed, entries.size());
}
