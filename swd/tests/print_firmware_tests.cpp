// The reader against the simulated print firmware over a plain bus: layout,
// the full-ring rules, and long runs with many wraps delivered exactly once.
#include <gtest/gtest.h>

#include <thread>

#include "BusMemory.h"
#include "MemoryBus.h"
#include "PrintFirmware.h"
#include "dapsim/Scenario.h"
#include "swd/PrintControlBlock.h"
#include "swd/ReceiveLoop.h"

namespace tarnvel::swd {
namespace {

using tarnvel::dapsim::PrintFirmware;
using test::BusMemory;
constexpr uint32_t kRam = 0x20000000;
constexpr uint32_t kRamSize = 128 * 1024;

struct Rig {
  explicit Rig(std::unique_ptr<dapsim::PrintSource> source, PrintFirmware::Options options)
      : bus(kRam, kRamSize), memory(bus), firmware(std::move(source), options) {}
  dapsim::MemoryBus bus;
  BusMemory memory;
  PrintFirmware firmware;
};

PrintFirmware::Options options(uint32_t upSize, PrintFirmware::WhenFull whenFull,
                               uint32_t block = 0x20000800) {
  PrintFirmware::Options o;
  o.block = block;
  o.upSize = upSize;
  o.whenFull = whenFull;
  return o;
}

TEST(PrintFirmware, InstallsABlockTheSearchFinds) {
  Rig rig(dapsim::numberSource(), options(1024, PrintFirmware::WhenFull::Wait, 0x20001234));
  ASSERT_TRUE(rig.firmware.install(rig.bus));
  ASSERT_EQ(searchControlBlock(rig.memory, kDefaultSearchAddress), 0x20001234u + 24);
  uint8_t raw[120];
  rig.memory.read(0x20001234, raw, sizeof raw);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 6), "OMBRIX");
  EXPECT_EQ(raw[16], 2);  // MaxNumUpBuffers
  EXPECT_EQ(raw[20], 2);  // MaxNumDownBuffers
  for (uint32_t i = 0; i < 4; ++i) {
    RingBuffer rb = RingBuffer::fromBytes(raw + 24 + 24 * i);
    EXPECT_EQ(rb.corruption(), "") << i;
    EXPECT_EQ(rb.SizeOfBuffer, i == 0 ? 1024u : 16u);
    EXPECT_EQ(rb.WrOff, 0u);
    EXPECT_EQ(rb.RdOff, 0u);
  }
  EXPECT_EQ(RingBuffer::fromBytes(raw + 24).pBuffer, 0x20001234u + 256);
}

TEST(PrintFirmware, NeverOverwritesUnreadBytes) {
  for (auto whenFull : {PrintFirmware::WhenFull::Wait, PrintFirmware::WhenFull::Drop}) {
    Rig rig(dapsim::textSource(), options(64, whenFull));
    ASSERT_TRUE(rig.firmware.install(rig.bus));
    std::atomic<bool> stop{true};
    const std::string a(40, 'a'), b(40, 'b');
    EXPECT_TRUE(rig.firmware.print(rig.bus, a, stop));
    // 23 bytes are free (one slot always stays empty): Wait writes what fits and
    // gives up only because `stop` is set; Drop writes nothing.
    EXPECT_FALSE(rig.firmware.print(rig.bus, b, stop));
    const std::string first = drainUpBuffer(rig.memory, rig.firmware.descriptorAddress());
    const std::string expected =
        a + (whenFull == PrintFirmware::WhenFull::Wait ? std::string(23, 'b') : std::string());
    EXPECT_EQ(first, expected);
    EXPECT_EQ(rig.firmware.droppedMessages(), whenFull == PrintFirmware::WhenFull::Drop ? 1u : 0u);
    // Now it wraps: the rest goes at the end of the area and on from 0.
    EXPECT_TRUE(rig.firmware.print(rig.bus, "0123456789012345678901234567890123456789", stop));
    std::string after = drainUpBuffer(rig.memory, rig.firmware.descriptorAddress());
    after += drainUpBuffer(rig.memory, rig.firmware.descriptorAddress());
    EXPECT_EQ(after, "0123456789012345678901234567890123456789");
  }
}

// The firmware prints on its own thread while the loop drains, until the
// firmware has printed `total` bytes; then what is left is drained.
template <typename Consume>
void runConcurrently(Rig& rig, uint64_t total, Consume consume) {
  std::atomic<bool> stop{false};
  ASSERT_TRUE(rig.firmware.install(rig.bus));
  std::thread firmware([&] { rig.firmware.run(rig.bus, stop); });
  while (rig.firmware.printedBytes() < total) consume();
  stop = true;
  firmware.join();
  for (int i = 0; i < 4; ++i) consume();  // at most two passes are left after a wrap
}

TEST(PrintFirmware, LongRunDeliversEveryByteOnceInOrder) {
  // Bursts of 1 to 8 KiB through a 1 KiB ring: thousands of wraps, the
  // firmware waiting whenever the ring is full.
  Rig rig(dapsim::burstSource(7), options(1024, PrintFirmware::WhenFull::Wait));
  std::string delivered;
  uint64_t wraps = 0;
  auto rdOff = [&] {
    uint8_t rd[4];
    rig.memory.read(rig.firmware.descriptorAddress() + 16, rd, 4);
    return uint32_t(rd[0]) | uint32_t(rd[1]) << 8;
  };
  runConcurrently(rig, 4 << 20, [&] {
    const uint32_t before = rdOff();
    std::string bytes = drainUpBuffer(rig.memory, rig.firmware.descriptorAddress());
    delivered += bytes;
    wraps += !bytes.empty() && rdOff() <= before;
  });
  EXPECT_GT(wraps, 2000u);
  ASSERT_EQ(delivered.size(), rig.firmware.printedBytes());
  std::unique_ptr<dapsim::PrintSource> again = dapsim::burstSource(7);
  std::string expected;
  while (expected.size() < delivered.size()) expected += again->next();
  expected.resize(delivered.size());
  EXPECT_TRUE(delivered == expected)
      << "first difference at "
      << std::mismatch(delivered.begin(), delivered.end(), expected.begin()).first - delivered.begin();
}

TEST(PrintFirmware, LongRunDecodesEveryNumberOnce) {
  // Numbers on 16 terminals through a 64-byte ring, decoded as the receive
  // thread does: every sample arrives once, in order, on its terminal.
  Rig rig(dapsim::numberSource(16, 3), options(64, PrintFirmware::WhenFull::Wait));
  ReceiveLoop loop(&rig.memory, rig.firmware.descriptorAddress());
  std::array<std::vector<Number>, kListCount> got;
  int failed = 0;
  runConcurrently(rig, 256 << 10, [&] {
    ReceiveLoop::Pass pass = loop.pass(false, DisplayMode::Waveform);
    failed += pass.result != ReceiveLoop::Result::Delivered;
    for (int t = 0; t < kListCount; ++t) {
      got[t].insert(got[t].end(), pass.lists.numbers[t].begin(), pass.lists.numbers[t].end());
    }
  });
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(got[kUntagged].empty());

  std::unique_ptr<dapsim::PrintSource> again = dapsim::numberSource(16, 3);
  std::array<std::vector<Number>, kListCount> expected;
  size_t total = 0;
  for (const auto& list : got) total += list.size();
  ASSERT_GT(total, 20000u);
  for (size_t i = 0; i <= total; ++i) {  // the last segment waits for its closing marker
    const std::string message = again->next();
    const int t = message[1] <= '9' ? message[1] - '0' : message[1] - 'A' + 10;
    const std::string token = message.substr(3);
    int64_t n;
    double d;
    if (token.find('.') == std::string::npos) {
      ASSERT_TRUE(parseInteger(token, &n)) << token;
      expected[t].push_back(n);
    } else {
      ASSERT_TRUE(parseReal(token, &d)) << token;
      expected[t].push_back(d);
    }
  }
  for (int t = 0; t < kTerminalCount; ++t) {
    ASSERT_LE(got[t].size(), expected[t].size());
    EXPECT_GE(got[t].size() + 1, expected[t].size()) << "terminal " << t;
    EXPECT_TRUE(std::equal(got[t].begin(), got[t].end(), expected[t].begin())) << "terminal " << t;
  }
}

TEST(PrintFirmware, DropModeLosesWholeMessagesOnly) {
  Rig rig(dapsim::textSource(6, 5), options(256, PrintFirmware::WhenFull::Drop));
  ReceiveLoop loop(&rig.memory, rig.firmware.descriptorAddress());
  std::array<std::vector<std::string>, kTerminalCount> texts;
  runConcurrently(rig, 256 << 10, [&] {
    ReceiveLoop::Pass pass = loop.pass(false, DisplayMode::Data);
    ASSERT_EQ(pass.result, ReceiveLoop::Result::Delivered);
    for (int t = 0; t < kTerminalCount; ++t) {
      for (const std::string& s : pass.lists.texts[t]) {
        // Each text is one whole message of its own terminal.
        ASSERT_EQ(s.rfind("[T" + std::to_string(t) + "] message ", 0), 0u) << s;
        ASSERT_EQ(s.back(), '\n');
        texts[t].push_back(s);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // a slow host
  });
  EXPECT_GT(rig.firmware.droppedMessages(), 0u);
  // Sequence numbers rise on every terminal: nothing is repeated or reordered.
  for (int t = 0; t < 6; ++t) {
    ASSERT_GT(texts[t].size(), 20u) << t;
    long previous = -1;
    for (const std::string& s : texts[t]) {
      long seq = std::stol(s.substr(s.find("message ") + 8));
      EXPECT_GT(seq, previous);
      previous = seq;
    }
  }
}

TEST(PrintFirmware, ScenariosByNameWithOptions) {
  std::string error;
  PrintFirmware::Options o =
      PrintFirmware::parseOptions("block=0x20004000,size=2048,full=drop,period_us=0", &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(o.block, 0x20004000u);
  EXPECT_EQ(o.upSize, 2048u);
  EXPECT_EQ(o.whenFull, PrintFirmware::WhenFull::Drop);
  for (const char* bad : {"size=0", "size=abc", "full=never", "colour=red", "block=-1"}) {
    error.clear();
    PrintFirmware::parseOptions(bad, &error);
    EXPECT_NE(error, "") << bad;
  }

  auto& registry = dapsim::ScenarioRegistry::instance();
  for (const char* name : {"print_numbers", "print_text", "print_untagged", "print_burst", "print_demo"}) {
    std::unique_ptr<dapsim::Firmware> firmware = registry.create(std::string(name) + ":size=256,seed=4");
    ASSERT_TRUE(firmware) << name;
    // Runs over a plain bus until the ring is full, then stops when asked.
    dapsim::MemoryBus bus(kRam, kRamSize);
    std::atomic<bool> stop{false};
    std::thread run([&] { firmware->run(bus, stop); });
    BusMemory memory(bus);
    std::optional<uint32_t> found;
    while (!found) {
      try {
        found = searchControlBlock(memory, kRam);
      } catch (const dap::Error&) {
        // not installed yet: the search ran past the end of the RAM
      }
    }
    std::string printed;
    while (printed.size() < 200) printed += drainUpBuffer(memory, *found);
    stop = true;
    run.join();
  }
  EXPECT_FALSE(registry.create("print_numbers:size=1"));
}

}  // namespace
}  // namespace tarnvel::swd
