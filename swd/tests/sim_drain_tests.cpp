// The receive loop through the probe library against the simulated probe,
// with the print firmware running beside the target.
#include <gtest/gtest.h>

#include <thread>

#include "PrintFirmware.h"
#include "SimRig.h"
#include "testsupport/WaitFor.h"
#include "dapsim/Server.h"
#include "dapsim/UsbProbe.h"
#include "swd/PrintControlBlock.h"
#include "swd/RevData.h"
#include "swd/SearchThread.h"

namespace tarnvel::swd {
namespace {

using tarnvel::dapsim::PrintFirmware;
using test::SimConnection;
constexpr uint32_t kRam = 0x20000000;

// How the tab reaches the probe: TCP, USB bulk (libusb), USB HID (hidapi).
enum class Path { Tcp, UsbBulk, UsbHid };

class SimDrain : public ::testing::Test {
 protected:
  explicit SimDrain(std::vector<dapsim::MemoryRegion> regions = dapsim::Target::defaultRegions())
      : sim(dapsim::ProbeModel::highSpeedBulk(), regions), connection(sim, 10000000) {}

  // Starts a firmware printing `source` and connects; returns the descriptor address found.
  ~SimDrain() override { stopFirmware(); }

  void startFirmware(std::unique_ptr<dapsim::PrintSource> source, PrintFirmware::Options options) {
    firmware = std::make_unique<PrintFirmware>(std::move(source), options);
    thread = std::thread([this] { firmware->run(sim.target(), stop); });
    while (!searchable()) std::this_thread::yield();
  }
  void stopFirmware() {
    stop = true;
    if (thread.joinable()) thread.join();
  }

  uint32_t start(std::unique_ptr<dapsim::PrintSource> source, PrintFirmware::Options options) {
    startFirmware(std::move(source), options);
    connection.connect();
    core = connection.link().get();
    std::optional<uint32_t> found = searchControlBlock(*core, kDefaultSearchAddress);
    EXPECT_TRUE(found);
    return found.value_or(0);
  }
  bool searchable() {
    std::vector<uint8_t> id = sim.target().dump(firmware->options().block, 6);
    return id == std::vector<uint8_t>{'O', 'M', 'B', 'R', 'I', 'X'};
  }

  // The tab's connection to the simulated probe through its TCP server, or
  // plugged in on USB (v2 bulk, or v1 HID with the HID model's packets).
  probe::ThreadConnection* connectOver(Path path) {
    const std::string name = SimConnection::kName;
    probe::Enumerator enumerate;
    if (path == Path::Tcp) {
      dapsim::ServerOptions serverOptions;
      serverOptions.port = 0;
      server = std::make_unique<dapsim::Server>(sim, serverOptions);
      std::string error;
      EXPECT_TRUE(server->start(&error)) << error;
      const std::string hostPort = "127.0.0.1:" + std::to_string(server->port());
      enumerate = [hostPort, name] { return dap::ProbeList{dap::makeNetworkProbe(hostPort, name)}; };
    } else {
      EXPECT_TRUE(dapsim::UsbTestbed::preloaded()) << "run under umockdev-wrapper";
      if (path == Path::UsbHid) sim.setModel(dapsim::ProbeModel::fullSpeedHid());
      dapsim::UsbProbeOptions usb;
      usb.kind = path == Path::UsbHid ? dapsim::UsbKind::HidV1 : dapsim::UsbKind::BulkV2;
      usb.product = name;
      testbed = std::make_unique<dapsim::UsbTestbed>();
      testbed->plug(sim, usb);
      enumerate = [] { return dap::enumerateUsbProbes(); };
    }
    const probe::Connected c = probe::connect(probe::ProbeList(enumerate()), name, probe::ResetStep::AssertReset,
                                              10000000, nullptr, [](std::chrono::milliseconds) {});
    tcpLink = std::make_shared<probe::ThreadConnection>(c.dap, c.daplink, name, 10000000, enumerate);
    return tcpLink.get();
  }
  probe::ThreadConnection* connectOverTcp() { return connectOver(Path::Tcp); }

  // The bursts of burstSource(11) as the data display delivered them, per
  // terminal: each whole, once, in order (the last may wait for its marker).
  static void expectEveryBurstOnce(const std::vector<std::string> (&perTerminal)[kTerminalCount]) {
    std::unique_ptr<dapsim::PrintSource> again = dapsim::burstSource(11);
    size_t next[kTerminalCount] = {};
    size_t bursts = 0;
    for (size_t i = 0;; ++i) {
      const std::string burst = again->next();
      const int t = int(i % 16);
      if (next[t] == perTerminal[t].size()) break;
      ASSERT_TRUE(perTerminal[t][next[t]] == burst.substr(2)) << "burst " << i;
      ++next[t];
      ++bursts;
    }
    size_t total = 0;
    for (const auto& list : perTerminal) total += list.size();
    EXPECT_EQ(bursts, total);
  }

  dapsim::SimProbe sim;
  std::unique_ptr<dapsim::Server> server;
  std::unique_ptr<dapsim::UsbTestbed> testbed;
  std::shared_ptr<probe::ThreadConnection> tcpLink;
  SimConnection connection;
  std::unique_ptr<PrintFirmware> firmware;
  std::atomic<bool> stop{false};
  std::thread thread;
  probe::ThreadConnection* core = nullptr;
};

TEST_F(SimDrain, EveryPrintedByteOnceInOrderOverManyWraps) {
  PrintFirmware::Options options;
  options.upSize = 1024;
  const uint32_t descriptor = start(dapsim::burstSource(11), options);
  ASSERT_EQ(descriptor, options.block + 24);

  ReceiveLoop loop(core, descriptor);
  std::string delivered;  // the data display's texts, terminal by terminal in order
  std::vector<std::string> perTerminal[kTerminalCount];
  int failed = 0;
  while (loop.bytesDrained() < (1u << 20)) {
    ReceiveLoop::Pass pass = loop.pass(false, DisplayMode::Data);
    failed += pass.result != ReceiveLoop::Result::Delivered;
    for (int t = 0; t < kTerminalCount; ++t) {
      for (std::string& s : pass.lists.texts[t]) perTerminal[t].push_back(std::move(s));
    }
  }
  stopFirmware();
  for (int i = 0; i < 4; ++i) loop.pass(false, DisplayMode::Data);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(loop.bytesDrained(), firmware->printedBytes());
  EXPECT_GT(loop.bytesDrained() / options.upSize, 1000u) << "wraps";

  expectEveryBurstOnce(perTerminal);
}

// Busy periods longer than the probe's WAIT retries after one write in
// twenty: the write-back of the read offset lands and then its check read
// fails. Over TCP and USB (bulk and HID), through the real libraries: every
// byte still arrives once, in order, and the data display's untagged text
// across the wraps too.
class SimDrainOver : public SimDrain, public ::testing::WithParamInterface<Path> {};
std::string pathName(const ::testing::TestParamInfo<Path>& info) {
  static const char* const names[] = {"Tcp", "UsbBulk", "UsbHid"};
  return names[int(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Transports, SimDrainOver,
                         ::testing::Values(Path::Tcp, Path::UsbBulk, Path::UsbHid),
                         pathName);

TEST_P(SimDrainOver, EveryByteOnceThroughBusyPeriodsOnWriteBacks) {
  PrintFirmware::Options options;
  options.upSize = 1024;
  startFirmware(dapsim::burstSource(11), options);
  probe::ThreadConnection* link = connectOver(GetParam());
  const uint32_t descriptor = searchControlBlock(*link, kDefaultSearchAddress).value_or(0);
  ASSERT_EQ(descriptor, options.block + 24);
  sim.target().setBusyAfterWrites(0.05, 300, 7);

  ReceiveLoop loop(link, descriptor, link);
  std::vector<std::string> perTerminal[kTerminalCount];
  int failed = 0;
  while (loop.bytesDrained() < (256u << 10)) {
    ReceiveLoop::Pass pass = loop.pass(false, DisplayMode::Data);
    if (pass.result != ReceiveLoop::Result::Delivered) {
      ASSERT_EQ(pass.result, ReceiveLoop::Result::Failed) << pass.failure;
      ++failed;
    }
    for (int t = 0; t < kTerminalCount; ++t) {
      for (std::string& s : pass.lists.texts[t]) perTerminal[t].push_back(std::move(s));
    }
  }
  stopFirmware();
  sim.target().setBusyAfterWrites(0, 0);
  for (int i = 0; i < 4; ++i) loop.pass(false, DisplayMode::Data);
  EXPECT_GT(failed, 10) << "busy periods met";
  EXPECT_EQ(loop.bytesDrained(), firmware->printedBytes());
  expectEveryBurstOnce(perTerminal);
}

// A stop request ends a search and a long pass within the probe packets
// already in flight, at a slow clock with slow responses: the request count
// of the simulated probe moves by at most those packets after the stop.
TEST_F(SimDrain, StopEndsASearchAndALongPassWithinThePacketsInFlight) {
  PrintFirmware::Options options;
  options.upSize = 64 * 1024;
  startFirmware(dapsim::burstSource(3), options);
  connection.connect();
  probe::ThreadConnection* link = connection.link().get();
  sim.setResponseDelay(0.002);
  const uint64_t inFlight = sim.model().packetCount + 1;

  {  // a search from above the block: 60 blocks to the end of RAM
    SearchThread search(QStringLiteral("0x20011000"), link);
    std::atomic<bool> failed{false};
    QObject::connect(&search, &SearchThread::search_result_fail, &search, [&] { failed = true; },
                     Qt::DirectConnection);
    const uint64_t before = sim.counters().requests;
    search.start();
    ASSERT_TRUE(tarnvel::test::waitFor([&] { return sim.counters().requests > before + 10; }, 30000));
    link->requestStop();
    const uint64_t atStop = sim.counters().requests;
    ASSERT_TRUE(search.wait(30000));
    EXPECT_TRUE(failed);
    EXPECT_LE(sim.counters().requests, atStop + inFlight);
  }

  connection.connect();
  link = connection.link().get();
  const uint32_t descriptor = searchControlBlock(*link, kDefaultSearchAddress).value();
  firmware->fill(sim.target());
  RevData thread(connection.link(), descriptor, QString::fromUtf8(kDataDisplay));
  std::atomic<bool> closed{false};
  QObject::connect(&thread, &RevData::signal1, &thread, [&](QVariantList l) { closed = l.size() == 1; },
                   Qt::DirectConnection);
  const uint64_t before = sim.counters().requests;
  thread.stopread = 1;
  thread.start();
  // The first pass reads 64 KiB: well over a hundred packets.
  ASSERT_TRUE(tarnvel::test::waitFor([&] { return sim.counters().requests > before + 20; }, 30000));
  thread.requestStop();
  const uint64_t atStop = sim.counters().requests;
  ASSERT_TRUE(thread.wait(30000));
  EXPECT_TRUE(closed);
  EXPECT_LE(sim.counters().requests, atStop + inFlight);
}

// A busy target during the search: the first block read ends in WAIT after
// all of the probe's retries; the search thread reads it again, finds the
// block, and the receive thread's numbers flow.
TEST_F(SimDrain, SearchThreadReadsAgainAfterAWaitAndDataFlows) {
  startFirmware(dapsim::numberSource(2, 5), PrintFirmware::Options{});
  probe::ThreadConnection* link = connection.connect();
  const uint64_t waitsBefore = sim.counters().waitAcks;
  sim.target().injectWait(100000);  // far beyond the retries; the host's DAPABORT ends it

  SearchThread search(QStringLiteral("0x20000000"), link);
  QVariantList found;
  QStringList failed;
  QObject::connect(&search, &SearchThread::search_result_succ, &search, [&](QVariantList r) { found = r; },
                   Qt::DirectConnection);
  QObject::connect(&search, &SearchThread::search_result_fail, &search, [&](QString m) { failed << m; },
                   Qt::DirectConnection);
  search.start();
  ASSERT_TRUE(search.wait(30000));
  EXPECT_GT(sim.counters().waitAcks, waitsBefore + 200) << "the probe retried, then gave up";
  ASSERT_TRUE(failed.isEmpty()) << failed.join("|").toStdString();
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].toUInt(), firmware->options().block + 24);

  RevData thread(connection.link(), found[0].toUInt(), QString::fromUtf8(kWaveformDisplay));
  std::atomic<int> values{0};
  QObject::connect(
      &thread, &RevData::signal, &thread,
      [&](QVariantList l) {
        if (l.size() == kListCount) values += l[0].toList().size() + l[1].toList().size();
      },
      Qt::DirectConnection);
  thread.stopread = 1;
  thread.start();
  EXPECT_TRUE(tarnvel::test::waitFor([&] { return values >= 100; }, 30000));
  thread.requestStop();
  ASSERT_TRUE(thread.wait(10000));
}

// Untagged text in the data display: a wrapped ring is read in both parts in
// one pass, so no pass delivers a lone byte that the decoder would drop.
TEST_F(SimDrain, UntaggedTextAcrossManyWrapsLosesNothing) {
  // Messages go in whole or not at all, so the firmware never leaves a lone
  // byte for a pass to find.
  PrintFirmware::Options options;
  options.upSize = 64;
  options.whenFull = PrintFirmware::WhenFull::Drop;
  options.periodMicros = 20;
  const uint32_t descriptor = start(dapsim::untaggedSource(3), options);
  ReceiveLoop loop(core, descriptor);
  std::string text;
  while (loop.bytesDrained() < 20000) {
    ReceiveLoop::Pass pass = loop.pass(false, DisplayMode::Data);
    ASSERT_EQ(pass.result, ReceiveLoop::Result::Delivered) << pass.failure;
    for (const std::string& piece : pass.lists.texts[kUntagged]) text += piece;
  }
  stopFirmware();
  for (int i = 0; i < 4; ++i) {
    const ReceiveLoop::Pass pass = loop.pass(false, DisplayMode::Data);
    for (const std::string& piece : pass.lists.texts[kUntagged]) text += piece;
  }
  EXPECT_EQ(loop.bytesDrained(), firmware->printedBytes());
  EXPECT_EQ(text.size(), loop.bytesDrained());
}

TEST_F(SimDrain, FailureKindsThroughTheProbeLibrary) {
  PrintFirmware::Options options;
  options.periodMicros = 100;
  const uint32_t descriptor = start(dapsim::textSource(3, 2), options);
  ReceiveLoop loop(core, descriptor, core);
  const uint32_t data = options.block + PrintFirmware::kDataOffset;

  // A bus error on the data area: a memory fault, ignored; then reading goes on.
  sim.target().addFaultRange(data, options.upSize);
  ReceiveLoop::Pass pass;
  for (int i = 0; i < 1000 && pass.kind != FailureKind::MemoryFault; ++i)
    pass = loop.pass(false, DisplayMode::Data);
  EXPECT_EQ(pass.result, ReceiveLoop::Result::Failed);
  EXPECT_EQ(pass.kind, FailureKind::MemoryFault);
  EXPECT_EQ(pass.failure.rfind("Memory transfer fault @", 0), 0u) << pass.failure;
  sim.target().clearInjectedFaults();

  // The target stops answering: a lost acknowledge. The reconnection fails
  // quietly while it stays silent, and the loop keeps reading through the
  // same connection...
  const auto first = core->dap();
  sim.target().setNoAck(true);
  pass = loop.pass(false, DisplayMode::Data);
  EXPECT_EQ(pass.kind, FailureKind::LostAck);
  EXPECT_EQ(pass.failure, "No ACK received");
  EXPECT_EQ(connection.connects, 2);
  EXPECT_EQ(loop.dap(), core);
  EXPECT_FALSE(core->ready());
  // ... and succeeds when the target answers again by then: a new core, the
  // block found again from 0x20000000, reading goes on.
  connection.beforeReconnect = [&] { sim.target().setNoAck(false); };
  pass = loop.pass(false, DisplayMode::Data);
  EXPECT_EQ(pass.kind, FailureKind::LostAck);
  EXPECT_EQ(connection.connects, 3);
  EXPECT_NE(core->dap(), first);
  EXPECT_TRUE(core->ready());
  EXPECT_EQ(loop.aUpAddr(), descriptor);
  for (int i = 0; i < 3 && pass.result != ReceiveLoop::Result::Delivered; ++i) {
    pass = loop.pass(false, DisplayMode::Data);
  }
  EXPECT_EQ(pass.result, ReceiveLoop::Result::Delivered);
  EXPECT_TRUE(connection.probe()->isOpen());

  // Unplugged: "read error", the thread's end.
  sim.dropConnection();
  pass = loop.pass(false, DisplayMode::Data);
  EXPECT_EQ(pass.result, ReceiveLoop::Result::ProbeGone);
  EXPECT_EQ(pass.failure, "read error");
}

class SimDrainLowBlock : public SimDrain {
 protected:
  SimDrainLowBlock() : SimDrain({{0x1FFF0000, 0x10000, true, "ram_low"}, {kRam, 0x40000, true, "ram"}}) {}
};

TEST_F(SimDrainLowBlock, BlockBelowRamStartIsNotFoundAfterReconnecting) {
  PrintFirmware::Options options;
  options.block = 0x1FFF8000;
  options.periodMicros = 100;
  startFirmware(dapsim::numberSource(), options);
  connection.connect();
  core = connection.link().get();
  ASSERT_EQ(searchControlBlock(*core, 0x1FFF0000), options.block + 24);

  ReceiveLoop loop(core, options.block + 24, core);
  EXPECT_EQ(loop.pass(false, DisplayMode::Waveform).result, ReceiveLoop::Result::Delivered);
  // One lost acknowledge; the target answers again when the reconnection starts.
  connection.beforeReconnect = [&] { sim.target().setNoAck(false); };
  sim.target().setNoAck(true);
  ReceiveLoop::Pass pass = loop.pass(false, DisplayMode::Waveform);
  EXPECT_EQ(pass.kind, FailureKind::LostAck);
  // Reconnected, searched 256 KiB from 0x20000000 without finding it: closed.
  EXPECT_EQ(connection.connects, 2);
  EXPECT_FALSE(connection.probe()->isOpen());
  EXPECT_EQ(loop.aUpAddr(), options.block + 24);
}

TEST_F(SimDrain, RevDataClosesOnStopAfterDelivering) {
  const uint32_t descriptor = start(dapsim::numberSource(4, 9), PrintFirmware::Options{});
  RevData thread(connection.link(), descriptor, QString::fromUtf8(kWaveformDisplay));
  std::atomic<int> deliveries{0};
  QVariantList last;
  QObject::connect(
      &thread, &RevData::signal, &thread,
      [&](QVariantList l) {
        if (l.size() == kListCount) {
          ++deliveries;
        } else {
          last = l;
        }
      },
      Qt::DirectConnection);
  thread.stopread = 1;
  thread.start();
  while (deliveries < 50) std::this_thread::yield();
  thread.stopread = 0;
  ASSERT_TRUE(thread.wait(10000));
  EXPECT_EQ(last, QVariantList{QString::fromUtf8(kClosedNotice)});
}

// The receive thread over the tab's connection to a network probe: the target
// falls asleep for a number of SWD transactions (every reconnection attempt
// costs one), wakes up, and printing goes on with nothing but the
// reconnection in between: no "read error", the numbers keep coming.
TEST_F(SimDrain, RevDataOverTcpReconnectsToATargetAsleepForManyAttempts) {
  PrintFirmware::Options options;
  options.periodMicros = 50;
  startFirmware(dapsim::numberSource(2, 4), options);
  dapsim::ServerOptions serverOptions;
  serverOptions.port = 0;
  dapsim::Server server(sim, serverOptions);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  const std::string name = "Tarnvel Simulated CMSIS-DAP";

  for (unsigned asleep : {20u, 1000u}) {
    SCOPED_TRACE(asleep);
    const probe::ProbeList list(dap::ProbeList{dap::makeNetworkProbe(hostPort, name)});
    probe::Connected connected = probe::connect(list, name, probe::ResetStep::AssertReset, 10000000, nullptr,
                                                [](std::chrono::milliseconds) {});
    const uint32_t descriptor = searchControlBlock(*connected.dap->core, kDefaultSearchAddress).value();
    std::atomic<int> enumerations{0};
    auto link = std::make_shared<probe::ThreadConnection>(connected.dap, connected.daplink, name, 10000000, [&] {
      ++enumerations;
      return dap::ProbeList{dap::makeNetworkProbe(hostPort, name)};
    });
    RevData thread(link, descriptor, QString::fromUtf8(kWaveformDisplay));
    std::atomic<int> deliveries{0}, valuesAfter{0};
    std::atomic<bool> closed{false}, gone{false};
    QObject::connect(
        &thread, &RevData::signal, &thread,
        [&](QVariantList l) {
          if (l.size() != kListCount) {
            (l.value(0).toString() == QString::fromUtf8(kClosedNotice) ? closed : gone) = true;
            return;
          }
          if (++deliveries == 20) sim.target().setNoAckFor(asleep);
          if (link->reconnections() > 0) valuesAfter += l[0].toList().size() + l[1].toList().size();
        },
        Qt::DirectConnection);
    thread.stopread = 1;
    thread.start();
    EXPECT_TRUE(tarnvel::test::waitFor([&] { return valuesAfter >= 100 || gone; }, 60000));
    thread.requestStop();
    ASSERT_TRUE(thread.wait(20000));
    EXPECT_FALSE(gone);
    EXPECT_TRUE(closed);
    EXPECT_GE(enumerations, int(asleep / 2));
    EXPECT_EQ(link->reconnections(), 1u);
    link->daplink()->close();
  }
}

}  // namespace
}  // namespace tarnvel::swd
