// The print library's ring against the SWD print's reader: the library built
// for the host with a 64-byte ring, the reader (search, drain, decoding) over
// the library's own static memory.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <cstring>
#include <functional>
#include <thread>

#include "swd/PrintControlBlock.h"
#include "swd/ReceiveLoop.h"
#include "tvprint.h"

using namespace tarnvel;

// Runs at every memory barrier of the library (see TVPRINT_BARRIER_HOOK).
std::function<void()> g_atBarrier;
extern "C" void tvprint_host_barrier(void) {
  __sync_synchronize();
  if (g_atBarrier) g_atBarrier();
}

namespace {

static_assert(sizeof(tvprint_block) == 120, "the block is 120 bytes");
static_assert(sizeof(tvprint_ring) == 24, "a descriptor is 24 bytes");
constexpr uint32_t kRingSize = 64;

uint32_t low32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// The library stores 32-bit target addresses: on the host these are the low
// 32 bits of its static objects, which lie close together. Reads and writes
// reach the block and its data area; other reads see zeros (empty RAM), other
// writes fault.
class LibraryMemory : public dap::TargetMemory {
 public:
  LibraryMemory() : high_(reinterpret_cast<uintptr_t>(&tvprint_cb) & ~uintptr_t(0xFFFFFFFFu)) {}

  void read(uint32_t address, uint8_t* out, size_t length) override {
    if (uint8_t* p = at(address, length)) {
      std::memcpy(out, p, length);
      return;
    }
    for (size_t i = 0; i < length; ++i) {
      const uint8_t* p = at(uint32_t(address + i), 1);
      out[i] = p ? *p : 0;
    }
  }
  void writeWords(uint32_t address, const uint32_t* words, size_t count) override {
    writeBytes(address, reinterpret_cast<const uint8_t*>(words), count * 4);
  }
  void writeBytes(uint32_t address, const uint8_t* bytes, size_t length) override {
    uint8_t* p = at(address, length);
    if (!p) throw dap::Error(dap::ErrorKind::Fault, "fault", address, uint32_t(length));
    std::memcpy(p, bytes, length);
  }

 private:
  uint8_t* at(uint32_t address, size_t length) {
    const uint32_t block = low32(&tvprint_cb), data = tvprint_cb.up[0].buffer;
    auto inside = [&](uint32_t start, uint32_t size) {
      return address >= start && uint64_t(address) + length <= uint64_t(start) + size;
    };
    if (!inside(block, sizeof tvprint_cb) && !inside(data, tvprint_cb.up[0].size)) return nullptr;
    return reinterpret_cast<uint8_t*>(high_ | address);
  }
  uintptr_t high_;
};

// Message n: on terminal n % 16, a body whose bytes depend on n, 3 to ~45 bytes.
std::string body(uint32_t n) {
  std::string b = "#" + std::to_string(n) + ":";
  for (uint32_t i = 0; i < (n * 7) % 37; ++i) b += char('a' + (n + i) % 26);
  return b;
}

struct Rig {
  Rig() {
    tvprint_init();
    descriptor = swd::searchControlBlock(memory, low32(&tvprint_cb) & ~0x3FFu).value_or(0);
  }
  // One pass of the reader; texts appended per terminal.
  void pass() {
    swd::ReceiveLoop::Pass p = loop->pass(false, swd::DisplayMode::Data);
    ASSERT_EQ(p.result, swd::ReceiveLoop::Result::Delivered) << p.failure;
    for (int t = 0; t < swd::kTerminalCount; ++t)
      for (std::string& s : p.lists.texts[t]) delivered[t].push_back(std::move(s));
  }
  void start() { loop = std::make_unique<swd::ReceiveLoop>(&memory, descriptor); }

  LibraryMemory memory;
  uint32_t descriptor = 0;
  std::unique_ptr<swd::ReceiveLoop> loop;
  std::vector<std::string> delivered[swd::kTerminalCount];
};

TEST(TvprintBlock, LayoutTheReaderFinds) {
  Rig rig;
  ASSERT_EQ(rig.descriptor, low32(&tvprint_cb) + 24);
  EXPECT_EQ(low32(&tvprint_cb) % 16, 0u) << "the id never straddles a search block";
  uint8_t raw[120];
  rig.memory.read(low32(&tvprint_cb), raw, sizeof raw);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 6), "OMBRIX");
  EXPECT_EQ(raw[16], 2);
  EXPECT_EQ(raw[20], 2);
  swd::RingBuffer up0 = swd::RingBuffer::fromBytes(raw + 24);
  EXPECT_EQ(up0.corruption(), "");
  EXPECT_EQ(up0.SizeOfBuffer, kRingSize);
  EXPECT_EQ(up0.WrOff, 0u);
  EXPECT_EQ(up0.RdOff, 0u);
  for (int i = 48; i < 120; ++i) ASSERT_EQ(raw[i], 0) << "offset " << i << ": unused descriptors are zeroed";
}

// Single-threaded: the writer fills the ring until a message is dropped, then
// the reader takes one or two passes; over thousands of wraps every accepted
// message arrives once, whole, in order, and nothing else does.
TEST(TvprintRing, DropPolicyDeliversAcceptedMessagesOnceInOrder) {
  Rig rig;
  tvprint_set_policy(TVPRINT_DROP);
  rig.start();
  std::vector<std::string> accepted[swd::kTerminalCount];
  uint64_t acceptedBytes = 0, drops = 0;
  uint32_t n = 0;
  for (int round = 0; round < 4000; ++round) {
    for (;;) {
      const std::string b = body(n);
      const uint32_t written = tvprint_text(n % 16, b.c_str());
      if (written == 0) {
        ++drops;
        ++n;
        break;
      }
      ASSERT_EQ(written, b.size() + 2);
      accepted[n % 16].push_back(b);
      acceptedBytes += written;
      ++n;
    }
    for (int k = 0; k <= round % 2; ++k) rig.pass();
  }
  // The last message waits for the next marker.
  for (int k = 0; k < 2; ++k) rig.pass();
  ASSERT_EQ(tvprint_terminal(0), 2u);
  for (int k = 0; k < 2; ++k) rig.pass();

  EXPECT_EQ(tvprint_dropped(), drops);
  EXPECT_EQ(rig.loop->bytesDrained(), acceptedBytes + 2);
  EXPECT_GT(acceptedBytes / kRingSize, 1000u) << "wraps";
  for (int t = 0; t < swd::kTerminalCount; ++t) EXPECT_EQ(rig.delivered[t], accepted[t]) << "terminal " << t;
}

// The writer on its own thread, the reader draining at the same time: under
// either policy exactly the accepted messages arrive, with their own bytes (a
// byte read before it was written would show the previous wrap's text), and
// under TVPRINT_WAIT every message is accepted.
TEST(TvprintRing, ConcurrentWriterAndReaderUnderBothPolicies) {
  for (int policy : {TVPRINT_WAIT, TVPRINT_DROP}) {
    SCOPED_TRACE(policy == TVPRINT_WAIT ? "wait" : "drop");
    Rig rig;
    ASSERT_NE(rig.descriptor, 0u);
    tvprint_set_policy(policy);
    rig.start();
    constexpr uint32_t kMessages = 10000;
    std::vector<std::string> accepted[swd::kTerminalCount];
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (uint32_t n = 0; n < kMessages; ++n) {
        const std::string b = body(n);
        if (tvprint_text(n % 16, b.c_str())) accepted[n % 16].push_back(b);
      }
      tvprint_set_policy(TVPRINT_WAIT);
      tvprint_terminal(0);
      done = true;
    });
    while (!done) rig.pass();
    writer.join();
    for (int k = 0; k < 3; ++k) rig.pass();

    size_t total = 0;
    for (int t = 0; t < swd::kTerminalCount; ++t) {
      EXPECT_EQ(rig.delivered[t], accepted[t]) << "terminal " << t;
      total += accepted[t].size();
    }
    if (policy == TVPRINT_WAIT) {
      EXPECT_EQ(total, kMessages);
      EXPECT_EQ(tvprint_dropped(), 0u);
    } else {
      EXPECT_EQ(total + tvprint_dropped(), kMessages);
    }
  }
}

// The reader takes a pass at every barrier of the library, before and after
// each publication of the write offset: what it delivers is exactly what was
// written, so no offset is published ahead of its bytes.
TEST(TvprintRing, ReaderAtEveryBarrierSeesOnlyWrittenBytes) {
  for (int policy : {TVPRINT_WAIT, TVPRINT_DROP}) {
    SCOPED_TRACE(policy == TVPRINT_WAIT ? "wait" : "drop");
    Rig rig;
    tvprint_set_policy(policy);
    rig.start();
    int passes = 0;
    g_atBarrier = [&] {
      // Under TVPRINT_DROP the reader stays away now and then, so the ring fills.
      if (policy == TVPRINT_WAIT || ++passes % 7 < 3) rig.pass();
    };
    std::vector<std::string> accepted[swd::kTerminalCount];
    for (uint32_t n = 0; n < 3000; ++n) {
      const std::string b = body(n);
      if (tvprint_text(n % 16, b.c_str())) accepted[n % 16].push_back(b);
    }
    tvprint_set_policy(TVPRINT_WAIT);
    tvprint_terminal(0);
    g_atBarrier = nullptr;
    rig.pass();
    for (int t = 0; t < swd::kTerminalCount; ++t) EXPECT_EQ(rig.delivered[t], accepted[t]) << "terminal " << t;
    if (policy == TVPRINT_DROP) {
      EXPECT_GT(tvprint_dropped(), 0u);
    }
  }
}

// The forms the print functions write, and what the waveform display makes of them.
TEST(TvprintFormat, NumbersAndTextsAsTheDecoderReadsThem) {
  struct Case {
    const char* name;
    std::function<uint32_t()> print;
    std::string bytes;        // what lands in the ring
    std::optional<swd::Number> number;  // decoded on terminal 3 in the waveform display
  } cases[] = {
      {"Zero", [] { return tvprint_int(3, 0); }, "\xFF" "3 0", int64_t(0)},
      {"IntMin", [] { return tvprint_int(3, INT32_MIN); }, "\xFF" "3 -2147483648", int64_t(INT32_MIN)},
      {"UintMax", [] { return tvprint_uint(3, UINT32_MAX); }, "\xFF" "3 4294967295", int64_t(UINT32_MAX)},
      {"Real", [] { return tvprint_real(3, 3.14159f, 2); }, "\xFF" "3 3.14", 3.14},
      {"NegativeReal", [] { return tvprint_real(3, -0.5f, 3); }, "\xFF" "3 -0.500", -0.5},
      {"NoDecimals", [] { return tvprint_real(3, 12.0f, 0); }, "\xFF" "3 12.", 12.0},
      {"RoundsUp", [] { return tvprint_real(3, 9.9999f, 2); }, "\xFF" "3 10.00", 10.0},
      {"Exponent", [] { return tvprint_real(3, 1.5e12f, 3); }, "\xFF" "3 1.500000e+12", 1.5e12},
      {"NegativeExponent", [] { return tvprint_real(3, -4.25e20f, 2); }, "\xFF" "3 -4.250000e+20", -4.25e20},
      {"LargestBelow2To32", [] { return tvprint_real(3, 4294967040.0f, 0); }, "\xFF" "3 4294967040.", 4294967040.0},
      {"SevenDigits", [] { return tvprint_real(3, 1234567890.0f, 1); }, "\xFF" "3 1.234568e+09", 1234567936.0},
      {"HalfAbove2To23", [] { return tvprint_real(3, 8388607.5f, 1); }, "\xFF" "3 8388607.5", 8388607.5},
      {"NegativeZero", [] { return tvprint_real(3, -0.0f, 2); }, "\xFF" "3 0.00", 0.0},
      {"NaN", [] { return tvprint_real(3, NAN, 2); }, "", std::nullopt},
      {"Infinity", [] { return tvprint_real(3, -INFINITY, 2); }, "", std::nullopt},
      {"Text", [] { return tvprint_text(3, "state: idle\n"); }, "\xFF" "3state: idle\n", std::nullopt},
      {"TerminalF", [] { return tvprint_terminal(15); }, "\xFF" "F", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    tvprint_set_policy(TVPRINT_DROP);
    ASSERT_EQ(c.print(), c.bytes.size());
    EXPECT_EQ(swd::drainUpBuffer(rig.memory, rig.descriptor), c.bytes);
    if (!c.number) continue;
    swd::TerminalDecoder decoder;
    swd::TerminalLists lists = decoder.Check_Data_RTT(c.bytes + "\xFF" "0", swd::DisplayMode::Waveform);
    ASSERT_EQ(lists.numbers[3].size(), 1u);
    EXPECT_EQ(lists.numbers[3][0].index(), c.number->index());
    if (std::holds_alternative<int64_t>(*c.number)) {
      EXPECT_EQ(std::get<int64_t>(lists.numbers[3][0]), std::get<int64_t>(*c.number));
    } else {
      EXPECT_NEAR(std::get<double>(lists.numbers[3][0]), std::get<double>(*c.number),
                  std::fabs(std::get<double>(*c.number)) * 1e-6);
    }
  }
}

// The text tvprint_real writes for `value`, without the terminal head.
std::string realText(float value, unsigned decimals) {
  Rig rig;
  tvprint_set_policy(TVPRINT_DROP);
  const uint32_t written = tvprint_real(3, value, decimals);
  const std::string bytes = swd::drainUpBuffer(rig.memory, rig.descriptor);
  EXPECT_EQ(written, bytes.size());
  return bytes.size() >= 3 ? bytes.substr(3) : std::string();
}

// The C library's text for the same rounding, with tvprint's conventions:
// the point is always written, and a value that rounds to zero has no sign.
// Empty when `value` lies exactly half-way between two texts (the C library
// rounds such a tie to even, tvprint away from zero).
std::string referenceText(float value, unsigned decimals, bool exponentForm) {
  char exact[128], text[64];
  std::snprintf(exact, sizeof exact, exponentForm ? "%.40e" : "%.40f", double(value));
  const std::string digits = exact;
  // The digits after the last one printed: a tie is "5" followed by zeros.
  const size_t point = digits.find('.');
  const size_t cut = point + 1 + (exponentForm ? 6 : decimals);
  const std::string rest = digits.substr(cut, digits.find('e') == std::string::npos ? std::string::npos
                                                                                     : digits.find('e') - cut);
  if (!rest.empty() && rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos) return {};
  if (exponentForm) {
    std::snprintf(text, sizeof text, "%.6e", double(value));
  } else {
    std::snprintf(text, sizeof text, "%.*f", int(decimals), double(value));
  }
  std::string out = text;
  if (!exponentForm && decimals == 0) out += '.';
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

// Awkward floats, each with every number of decimals: the fixed form while
// |value| * 10^decimals rounds below 2^32, else the exponent form with seven
// significant digits; the same digits as the C library's correctly rounded
// conversion; and what the SWD print's waveform display reads back is the
// float's own value within half a unit of the last digit printed.
TEST(TvprintFormat, AwkwardRealsReadBackWithinTheirPrecision) {
  std::vector<float> values = {0.0f, 0.5f, 1.5f, 2.5f, 0.05f, 0.125f, 1 / 3.0f, 2 / 3.0f, 3.14159265f, 9.9999f,
                               0.0049999f, 999999.95f, 4294.9673f, 4294.9672f, 429496.72f, 8388607.5f,
                               8388608.0f, 16777215.0f, 16777216.0f, 16777218.0f, 4294967040.0f, 4294967296.0f,
                               1234567890.0f, 99999995e3f, FLT_MAX, FLT_MIN, FLT_EPSILON, 1e-40f,
                               std::numeric_limits<float>::denorm_min()};
  for (int p = -10; p <= 38; ++p) {
    const float ten = std::stof("1e" + std::to_string(p));
    values.insert(values.end(), {ten, std::nextafter(ten, 0.0f), std::nextafter(ten, INFINITY)});
  }
  for (const float magnitude : values) {
    for (const float value : {magnitude, -magnitude}) {
      for (unsigned decimals = 0; decimals <= 7; ++decimals) {
        const unsigned d = std::min(decimals, 6u);
        SCOPED_TRACE(::testing::Message() << std::setprecision(9) << value << " to " << decimals << " decimals");
        const std::string text = realText(value, decimals);
        const double scaled = std::fabs(double(value)) * std::pow(10.0, d);  // exact: 24 + 20 bits
        const bool exponentForm = std::floor(scaled + 0.5) >= 4294967296.0;
        const std::string reference = referenceText(value, d, exponentForm);
        if (!reference.empty()) {
          EXPECT_EQ(text, reference);
        }

        const size_t e = text.find('e');
        ASSERT_EQ(e != std::string::npos, exponentForm) << text;
        swd::TerminalDecoder decoder;
        const swd::TerminalLists lists = decoder.Check_Data_RTT("\xFF" "3 " + text + "\xFF" "0",
                                                                swd::DisplayMode::Waveform);
        ASSERT_EQ(lists.numbers[3].size(), 1u) << text;
        ASSERT_TRUE(std::holds_alternative<double>(lists.numbers[3][0])) << text;
        const double back = std::get<double>(lists.numbers[3][0]);
        double unit;  // of the last digit printed
        if (exponentForm) {
          ASSERT_EQ(text.size() - (value < 0), 12u) << text;  // d.dddddde+XX
          unit = std::pow(10.0, std::stoi(text.substr(e + 1)) - 6);
        } else {
          ASSERT_EQ(text.size() - text.find('.') - 1, d) << text;
          unit = std::pow(10.0, -int(d));
        }
        EXPECT_LE(std::fabs(back - double(value)), unit / 2 * (1 + 1e-12)) << text;
      }
    }
  }
  for (const float special : {NAN, -NAN, INFINITY, -INFINITY}) EXPECT_EQ(realText(special, 2), "");
}

TEST(TvprintRing, MessageLongerThanTheRing) {
  Rig rig;
  const std::string longText(100, 'x');
  tvprint_set_policy(TVPRINT_DROP);
  EXPECT_EQ(tvprint_text(1, longText.c_str()), 0u) << "can never fit: dropped";
  EXPECT_EQ(tvprint_dropped(), 1u);
  EXPECT_EQ(swd::drainUpBuffer(rig.memory, rig.descriptor), "");

  // Waiting, it goes out in pieces as the reader makes room.
  tvprint_set_policy(TVPRINT_WAIT);
  std::string read;
  std::thread writer([&] { tvprint_text(1, longText.c_str()); });
  while (read.size() < longText.size() + 2) read += swd::drainUpBuffer(rig.memory, rig.descriptor);
  writer.join();
  EXPECT_EQ(read, "\xFF" "1" + longText);
}

}  // namespace
