// The probe library end to end over every transport a probe is reached by:
// TCP to the simulator's server, and USB (v2 bulk through libusb, v1 HID
// through hidapi) to the same probe model behind a simulated USB device.
// The program runs under umockdev-wrapper (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "CoreStack.h"
#include "ErrorOf.h"
#include "dap/CortexM.h"
#include "dap/Probe.h"
#include "dap/UsbTransports.h"
#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"
#include "dapsim/UsbProbe.h"

using namespace tarnvel;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kRam = 0x20000000;
constexpr auto kTransportTimeout = 3000ms;  // the USB transports' default

enum class Path { Tcp, UsbBulk, UsbHid };

std::string pathName(const testing::TestParamInfo<Path>& info) {
  switch (info.param) {
    case Path::Tcp:
      return "Tcp";
    case Path::UsbBulk:
      return "UsbBulk";
    case Path::UsbHid:
      return "UsbHid";
  }
  return "?";
}

std::shared_ptr<dap::Probe> findByName(const dap::ProbeList& probes, const std::string& name) {
  std::shared_ptr<dap::Probe> found;
  for (const auto& p : probes) {
    if (p->productName() == name) found = p;
  }
  return found;
}

std::vector<std::string> namesOf(const dap::ProbeList& probes) {
  std::vector<std::string> names;
  for (const auto& p : probes) names.push_back(p->productName());
  return names;
}

// Runs `f` on a thread without the power to override file permissions (a
// test run as root has it), as an ordinary user runs the program.
template <typename F>
auto asOrdinaryUser(F f) {
  return std::async(std::launch::async, [f] {
           if (geteuid() == 0) {
             __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
             __user_cap_data_struct data[2] = {};
             syscall(SYS_capget, &header, data);
             for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
             syscall(SYS_capset, &header, data);  // this thread only
           }
           return f();
         })
      .get();
}

// The debug session a tab builds on a probe.
struct Session : tarnvel::dap::test::CoreStack {
  explicit Session(std::shared_ptr<dap::Probe> p) : CoreStack(std::move(p), 10000000, true) {}
};

using tarnvel::dap::test::errorOf;

// One simulated probe, reached over the path of the test's parameter.
class ProbePath : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dapsim::UsbTestbed::preloaded()) << "run under umockdev-wrapper";
    const bool hid = GetParam() == Path::UsbHid;
    sim = std::make_unique<dapsim::SimProbe>(hid ? dapsim::ProbeModel::fullSpeedHid()
                                                 : dapsim::ProbeModel::highSpeedBulk());
    name = hid ? "Sim CMSIS-DAP v1" : "Sim CMSIS-DAP v2";
    dapsim::ProbeIdentity identity;
    identity.product = name;
    sim->setIdentity(identity);
    testbed = std::make_unique<dapsim::UsbTestbed>();
    if (GetParam() == Path::Tcp) {
      dapsim::ServerOptions options;
      options.port = 0;
      server = std::make_unique<dapsim::Server>(*sim, options);
      std::string error;
      ASSERT_TRUE(server->start(&error)) << error;
      address = "127.0.0.1:" + std::to_string(server->port());
    } else {
      usbOptions.kind = hid ? dapsim::UsbKind::HidV1 : dapsim::UsbKind::BulkV2;
      usbOptions.product = name;
      plug();
    }
  }

  void plug() { usb = &testbed->plug(*sim, usbOptions); }

  dap::ProbeList enumerate() {
    return dap::enumerateProbes(address.empty() ? std::vector<std::string>{} : std::vector<std::string>{address});
  }
  std::shared_ptr<dap::Probe> find() { return findByName(enumerate(), name); }

  void unplug() {
    if (usb) {
      testbed->unplug(*usb);
    } else {
      sim->dropConnection();
    }
  }
  void replug() {
    if (usb) {
      usbOptions.port = usb->port();
      plug();
    } else {
      sim->restoreConnection();
    }
  }

  std::unique_ptr<dapsim::SimProbe> sim;
  std::unique_ptr<dapsim::UsbTestbed> testbed;
  std::unique_ptr<dapsim::Server> server;
  dapsim::UsbProbe* usb = nullptr;
  dapsim::UsbProbeOptions usbOptions;
  std::string name, address;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed + 13 * i + (i >> 8));
  return p;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Transports, ProbePath, testing::Values(Path::Tcp, Path::UsbBulk, Path::UsbHid),
                         pathName);

// Listed under its product name; connected; the probe's packet size and
// count reach the host; reads and writes of odd sizes and the pipelined list
// read come back exact.
TEST_P(ProbePath, ListedConnectedReadsWritesAndReadsLists) {
  auto probe = find();
  ASSERT_TRUE(probe) << testing::PrintToString(namesOf(enumerate()));
  Session s(probe);
  EXPECT_EQ(probe->link().packetSize(), sim->model().packetSize);
  EXPECT_EQ(probe->link().packetCount(), sim->model().packetCount);

  const std::vector<uint8_t> data = pattern(5000, 1);
  s.core->writeBytes(kRam + 1, data.data(), data.size());
  EXPECT_EQ(s.core->read(kRam + 1, data.size()), data);
  EXPECT_EQ(sim->target().dump(kRam + 1, data.size()), data);

  sim->target().load(kRam + 0x2000, pattern(8192, 7));
  const std::vector<dap::ReadItem> items = {
      {kRam + 0x3000, 4}, {kRam + 0x2010, 1}, {kRam + 0x2011, 2},   {kRam + 0x23FE, 4},
      {kRam + 0x2800, 0}, {kRam + 0x2200, 8}, {kRam + 0x3FF0, 16}, {kRam + 0x2402, 300},
  };
  for (uint32_t gap : {0u, 4096u}) {
    const auto values = s.core->readList(items, gap);
    ASSERT_EQ(values.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i)
      EXPECT_EQ(values[i], sim->target().dump(items[i].address, items[i].size)) << "gap " << gap << " item " << i;
  }
  probe->close();
}

// Unplugged in the middle of a long read: the read fails as a gone probe
// ("read error") within the transport's time-out, closing is prompt, and the
// probe plugged in again is listed and read under the same name.
TEST_P(ProbePath, UnplugDuringATransferIsAReadErrorAndReplugIsFoundAgain) {
  auto probe = find();
  ASSERT_TRUE(probe);
  Session s(probe);
  sim->target().load(kRam, pattern(4096, 3));

  auto reading = std::async(std::launch::async, [&] {
    return errorOf([&] {
      for (;;) s.core->read(kRam, 64 * 1024);
    });
  });
  const uint64_t before = sim->counters().requests;
  while (sim->counters().requests < before + 20) std::this_thread::sleep_for(1ms);
  const auto unplugged = Clock::now();
  unplug();
  ASSERT_EQ(reading.wait_for(kTransportTimeout + 1s), std::future_status::ready) << "the read hangs";
  EXPECT_LT(Clock::now() - unplugged, kTransportTimeout);
  EXPECT_EQ(dap::failureText(reading.get()), "read error");
  auto closing = Clock::now();
  probe->close();
  EXPECT_LT(Clock::now() - closing, 500ms);

  EXPECT_FALSE(find()) << "an unplugged probe is listed";
  replug();
  auto again = find();
  ASSERT_TRUE(again);
  Session s2(again);
  EXPECT_EQ(s2.core->read(kRam, 100), sim->target().dump(kRam, 100));
  again->close();
}

// --- USB only ---

class UsbProbePath : public ProbePath {};
INSTANTIATE_TEST_SUITE_P(Usb, UsbProbePath, testing::Values(Path::UsbBulk, Path::UsbHid), pathName);

// A probe that stops answering (no transfer completes): the read fails within
// the time-out, closing does not hang, and once it answers again it opens.
TEST_P(UsbProbePath, ProbeThatStopsAnsweringFailsWithinTheTimeOut) {
  auto probe = find();
  ASSERT_TRUE(probe);
  Session s(probe);
  usb->setStalled(true);
  const auto start = Clock::now();
  EXPECT_EQ(dap::failureText(errorOf([&] { s.core->read(kRam, 4096); })), "read error");
  EXPECT_LT(Clock::now() - start, kTransportTimeout + 1s);
  const auto closing = Clock::now();
  probe->close();
  EXPECT_LT(Clock::now() - closing, 500ms);
  usb->setStalled(false);
  Session s2(probe);
  EXPECT_EQ(s2.core->read(kRam, 16), sim->target().dump(kRam, 16));
  probe->close();
}

// Malformed answers: a clear error that names the probe.
TEST_P(UsbProbePath, MalformedResponseIsAClearErrorNamingTheProbe) {
  auto probe = find();
  ASSERT_TRUE(probe);
  usb->garbleResponses(1);
  const dap::Error e = errorOf([&] { probe->open(); });
  EXPECT_EQ(e.kind(), dap::ErrorKind::Other);
  EXPECT_EQ(std::string(e.what()), "Probe " + name + ": DAP_Info: response shorter than its length byte");
  probe->close();
  Session s(probe);  // the next open works
  probe->close();
}

// A device node the user may not open: the probe is listed as refused (not
// missing), and opening it names the device and gives the udev rule.
TEST_P(UsbProbePath, AccessRefusedIsToldApartFromNoProbe) {
  // Another vendor device the user may not open either: not a probe, not listed.
  dapsim::SimProbe serial;
  dapsim::UsbProbeOptions other;
  other.product = "USB Serial";
  other.bulkInterface = "Serial Port";
  testbed->plug(serial, other).setAccessDenied(true);
  usb->setAccessDenied(true);
  const auto [names, text] = asOrdinaryUser([this] {
    const dap::ProbeList probes = dap::enumerateUsbProbes();
    std::string error;
    if (auto p = findByName(probes, name + " (access refused)")) {
      try {
        p->open();
      } catch (const dap::Error& e) {
        error = dap::failureText(e);
      }
    }
    return std::make_pair(namesOf(probes), error);
  });
  EXPECT_EQ(names, std::vector<std::string>{name + " (access refused)"});
  EXPECT_NE(text.find("Probe " + name + " (access refused): "), std::string::npos) << text;
  EXPECT_NE(text.find("access to the USB device " + usb->devnode() + " was refused"), std::string::npos) << text;
  EXPECT_NE(text.find("TAG+=\"uaccess\""), std::string::npos) << text;
  usb->setAccessDenied(false);
  EXPECT_EQ(asOrdinaryUser([] { return namesOf(dap::enumerateUsbProbes()); }), std::vector<std::string>{name});
}

// A host killed in the middle of a pipelined read (another process, killed
// with SIGKILL once its batch is out) left its answers in the probe; the next
// open reads them away and works at once.
TEST_P(UsbProbePath, HostKilledInTheMiddleOfAReadDoesNotSpoilTheNextOpen) {
  auto probe = find();
  ASSERT_TRUE(probe);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    // The other host: a batch of block reads out, no answer read, then killed.
    close(ready[0]);
    try {
      probe->open();
      dap::Transport& raw = probe->link().transport();
      const dap::Bytes blockRead = {0x06, 0, 16, 0, 0x0F};  // DAP_TransferBlock, 16 reads of DRW
      for (size_t i = 0; i < probe->link().packetCount(); ++i) raw.write(blockRead);
    } catch (...) {
      _exit(2);
    }
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(3);
    for (;;) pause();
  }
  close(ready[1]);
  pollfd waiting{ready[0], POLLIN, 0};
  const bool sent = poll(&waiting, 1, 20000) == 1;
  kill(host, SIGKILL);
  int status = 0;
  waitpid(host, &status, 0);
  close(ready[0]);
  ASSERT_TRUE(sent) << "the other host did not get its batch out";
  EXPECT_TRUE(WIFSIGNALED(status));
  if (GetParam() == Path::UsbBulk) {
    EXPECT_EQ(usb->unreadResponses(), sim->model().packetCount);
  }

  const auto start = Clock::now();
  Session s(probe);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(usb->unreadResponses(), 0u);
  EXPECT_EQ(s.core->read(kRam, 64), sim->target().dump(kRam, 64));
  probe->close();
}

// A probe that no longer answers even control requests costs the list one
// short time-out and is listed as not answering; the others as usual.
TEST_P(UsbProbePath, HungProbeIsListedAsNotAnsweringWithinAShortBound) {
  dapsim::SimProbe other(dapsim::ProbeModel::highSpeedBulk());
  dapsim::UsbProbeOptions options;
  options.product = "Other CMSIS-DAP";
  testbed->plug(other, options);
  usb->setStalled(true);
  const auto start = Clock::now();
  const dap::ProbeList probes = dap::enumerateUsbProbes();
  EXPECT_LT(Clock::now() - start, 2 * dap::kUsbQuestionTimeout + 300ms);
  std::vector<std::string> names = namesOf(probes);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Other CMSIS-DAP", name + " (not answering)"}));
  usb->setStalled(false);
}

// Separate probes are told apart by where they are plugged, not by their ids:
// a v1 and a v2 probe with equal vendor, product and serial are two entries,
// so are two probes of the same product name; a composite probe is one entry
// (through bulk), and each entry talks to its own probe.
TEST(UsbProbes, EachPhysicalProbeIsOneEntryWhateverItsIds) {
  ASSERT_TRUE(dapsim::UsbTestbed::preloaded()) << "run under umockdev-wrapper";
  dapsim::UsbTestbed testbed;
  struct Plugged {
    dapsim::UsbKind kind;
    std::string product;
    std::unique_ptr<dapsim::SimProbe> sim;
  };
  std::vector<Plugged> plugged;
  plugged.push_back({dapsim::UsbKind::HidV1, "Twin CMSIS-DAP", nullptr});
  plugged.push_back({dapsim::UsbKind::BulkV2, "Twin CMSIS-DAP", nullptr});
  plugged.push_back({dapsim::UsbKind::BulkV2, "Twin CMSIS-DAP", nullptr});
  plugged.push_back({dapsim::UsbKind::Composite, "Combo CMSIS-DAP", nullptr});
  for (size_t i = 0; i < plugged.size(); ++i) {
    Plugged& p = plugged[i];
    p.sim = std::make_unique<dapsim::SimProbe>(p.kind == dapsim::UsbKind::HidV1 ? dapsim::ProbeModel::fullSpeedHid()
                                                                                : dapsim::ProbeModel::highSpeedBulk());
    p.sim->target().load(kRam, {uint8_t(0x10 + i)});
    dapsim::UsbProbeOptions options;
    options.kind = p.kind;
    options.product = p.product;
    options.serial = "";
    testbed.plug(*p.sim, options);
  }
  const dap::ProbeList probes = dap::enumerateUsbProbes();
  ASSERT_EQ(probes.size(), plugged.size()) << testing::PrintToString(namesOf(probes));
  std::vector<int> seen;
  for (const auto& probe : probes) {
    Session s(probe);
    const uint8_t mark = s.core->read(kRam, 1).at(0);
    probe->close();
    ASSERT_GE(mark, 0x10);
    const Plugged& p = plugged.at(mark - 0x10);
    EXPECT_EQ(probe->productName(), p.product);
    EXPECT_EQ(probe->id().rfind(p.kind == dapsim::UsbKind::HidV1 ? "hid:" : "usb:", 0), 0u) << probe->id();
    seen.push_back(mark - 0x10);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}
