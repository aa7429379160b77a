// The demo firmware and small faulting images on the emulated core behind the
// simulated probe: the globals against the formulas of demo.h at known
// instruction counts, a write to a writable input, resets, faults, and the
// print ring drained while the core runs. No real-time pacing: every run
// executes a fixed number of instructions, so the results are deterministic.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>

#include "DemoImage.h"
#include "dapsim/ElfSegments.h"
#include "swd/PrintControlBlock.h"
#include "swd/ReceiveLoop.h"

extern "C" {
#include "demo.h"
}

namespace tarnvel::target::test {
namespace {

constexpr uint32_t kDhcsr = 0xE000EDF0, kSLockup = 1u << 19, kSHalt = 1u << 17;
constexpr uint32_t kCyclesPerMs = DEMO_DEFAULT_CORE_HZ / 1000u;  // the rig's core runs at the default clock

class DemoCore : public ::testing::Test {
 protected:
  DemoCore() : rig(TARNVEL_DEMO_IMAGE), symbols(readSymbols(TARNVEL_DEMO_IMAGE)) {}
  void SetUp() override {
    ASSERT_TRUE(rig.core) << rig.error;
    ASSERT_TRUE(rig.dap);
    for (const char* name : {"g_ms", "g_step", "g_setpoint", "g_error", "g_gain", "g_scaled"})
      ASSERT_EQ(symbols.address.count(name), 1u) << name;
  }
  uint32_t at(const std::string& name) { return symbols.address.at(name); }
  template <typename T>
  T get(const std::string& name) {
    return rig.read<T>(at(name));
  }
  // Runs on until the globals belong to one millisecond (g_step caught up
  // with g_ms, so no step is half done) and returns it.
  uint32_t settle() {
    for (int i = 0; i < 10000; ++i) {
      const uint32_t step = get<uint32_t>("g_step");
      if (step != 0 && step == get<uint32_t>("g_ms")) return step;
      rig.core->run(150);
    }
    ADD_FAILURE() << "the globals never settled";
    return 0;
  }

  DemoRig rig;
  ImageSymbols symbols;
};

TEST_F(DemoCore, GlobalsFollowTheFormulasAtKnownInstructionCounts) {
  for (uint64_t total : {20'000'000ull, 33'000'000ull}) {
    SCOPED_TRACE(total);
    rig.core->run(total - rig.core->instructions());
    const uint32_t t = settle();
    // Time from CYCCNT: one cycle per instruction at 64 MHz.
    const uint64_t cycles = get<uint64_t>("g_cycles");
    EXPECT_LE(cycles, rig.core->instructions());
    EXPECT_GT(cycles + 50'000, rig.core->instructions()) << "the counter keeps up with the core";
    EXPECT_EQ(t, uint32_t(cycles / kCyclesPerMs));
    EXPECT_NEAR(double(t), double(total) / kCyclesPerMs, 2.0);

    EXPECT_EQ(get<uint8_t>("g_u8"), uint8_t(t));
    EXPECT_EQ(get<int8_t>("g_i8"), int8_t(int32_t(t % 256) - 128));
    EXPECT_EQ(get<uint16_t>("g_u16"), uint16_t(t * 3));
    EXPECT_EQ(get<int16_t>("g_i16"), int16_t(int32_t(t % 2000) - 1000));
    EXPECT_EQ(get<uint32_t>("g_u32"), t * 1000u);
    EXPECT_EQ(get<int32_t>("g_i32"), 50000 - int32_t(t % 100000));
    EXPECT_EQ(get<uint64_t>("g_u64"), uint64_t(t) * 1000000007u);
    EXPECT_EQ(get<int64_t>("g_i64"), -int64_t(t) * 1000000007);
    EXPECT_FLOAT_EQ(get<float>("g_sine"), demo_sine(t));
    double sum = 0;
    for (uint32_t k = 1; k <= t; ++k) sum += demo_sine(k);
    EXPECT_NEAR(get<double>("g_total"), sum, 1e-6);
    EXPECT_EQ(get<uint8_t>("g_running"), (t / 500) % 2);
    EXPECT_EQ(get<uint8_t>("g_mode"), (t / 250) % 4);

    const uint32_t motor = at("g_motor");
    EXPECT_EQ(rig.read<int32_t>(motor + offsetof(demo_motor, position)), int32_t(t % 3600));
    EXPECT_FLOAT_EQ(rig.read<float>(motor + offsetof(demo_motor, speed)), demo_sine(t + 250) / 10.0f);
    EXPECT_EQ(rig.read<uint16_t>(motor + offsetof(demo_motor, pid) + offsetof(demo_pid, limit)), 4000);
    EXPECT_EQ(rig.read<uint16_t>(motor + offsetof(demo_motor, history) + 2 * (t % 4)), uint16_t(t));
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(rig.read<int16_t>(at("g_matrix") + 8 * r + 2 * c), int16_t((t + 7 * r + c) % 100));
    EXPECT_EQ(get<uint32_t>("g_ptr"), at("g_matrix") + 8 * ((t / 100) % 3));
    const uint32_t flags = get<uint32_t>("g_flags");
    EXPECT_EQ(flags & 1, t % 2);
    EXPECT_EQ((flags >> 1) & 7, (t / 10) % 8);
    EXPECT_EQ((flags >> 4) & 15, (t / 100) % 16);
    EXPECT_EQ(get<int32_t>("g_error"), 1000 - int32_t(t % 3600));
    EXPECT_FLOAT_EQ(get<float>("g_scaled"), 2.0f * demo_sine(t));

    // The two statics named s_count: one counts the steps (t), the other loop passes.
    ASSERT_EQ(symbols.all.count("s_count"), 2u);
    auto range = symbols.all.equal_range("s_count");
    const uint32_t a = rig.read<uint32_t>(range.first->second), b = rig.read<uint32_t>(std::next(range.first)->second);
    EXPECT_TRUE((a == t && b > t) || (b == t && a > t)) << a << " " << b;
  }
}

TEST_F(DemoCore, WritesToTheInputsShowInTheOutputs) {
  rig.core->run(3'000'000);
  settle();
  rig.write32(at("g_setpoint"), uint32_t(-5000));
  const float half = 0.5f;
  uint32_t bits;
  std::memcpy(&bits, &half, 4);
  rig.write32(at("g_gain"), bits);
  rig.core->run(2 * kCyclesPerMs);
  const uint32_t t = settle();
  EXPECT_EQ(get<int32_t>("g_error"), -5000 - int32_t(t % 3600));
  EXPECT_FLOAT_EQ(get<float>("g_scaled"), 0.5f * demo_sine(t));
}

TEST_F(DemoCore, ResetsRestartTheFirmwareFromItsVectorTable) {
  struct Case {
    const char* name;
    std::function<void()> reset;
  } cases[] = {
      {"AIRCR SYSRESETREQ", [&] { rig.softwareReset(); }},
      // The reconnection pulses nRESET before it brings the debug port up.
      {"nRESET", [&] { ASSERT_TRUE(rig.dap->reconnect()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.core->run(10'000'000);
    ASSERT_GT(settle(), 100u);
    rig.write32(at("g_setpoint"), 7);
    c.reset();
    rig.core->run(1'000'000);
    // Startup ran again: .data copied (g_setpoint back to 1000), .bss zeroed
    // and time counted from zero.
    const uint32_t t = settle();
    EXPECT_LT(t, 20u);
    EXPECT_EQ(get<int32_t>("g_setpoint"), 1000);
  }
  // While nRESET is held low the core does not run.
  rig.sim.target().setResetPin(false);
  EXPECT_EQ(rig.core->run(1000), 0u);
  rig.sim.target().setResetPin(true);
  EXPECT_EQ(rig.core->run(1000), 1000u);
}

// The probe sets the image's clock word to the core's clock, so the firmware's
// milliseconds stay milliseconds at whatever clock the emulator can keep.
TEST(DemoClock, TheFirmwareKeepsTimeAtTheClockTheProbeSets) {
  const ImageSymbols symbols = readSymbols(TARNVEL_DEMO_IMAGE);
  dapsim::ElfSymbol clock;  // in flash, where the monitor's symbol list does not look
  ASSERT_TRUE(dapsim::findSymbol(TARNVEL_DEMO_IMAGE, "g_core_hz", &clock));
  EXPECT_EQ(clock.size, 4u);
  for (unsigned mhz : {8u, 64u}) {
    SCOPED_TRACE(mhz);
    dapsim::EmulatedCore::Options options;
    options.coreMhz = mhz;
    DemoRig rig(TARNVEL_DEMO_IMAGE, options);
    ASSERT_TRUE(rig.core) << rig.error;
    EXPECT_EQ(rig.read<uint32_t>(clock.address), mhz * 1000000u);
    rig.core->run(uint64_t(mhz) * 1000 * 600);  // 600 ms of core time
    const uint32_t ms = rig.read<uint32_t>(symbols.address.at("g_ms"));
    EXPECT_NEAR(double(ms), 600.0, 2.0);
  }
  // Without a clock symbol to set, the image keeps the clock it was built for.
  dapsim::EmulatedCore::Options options;
  options.coreMhz = 8;
  options.clockSymbol.clear();
  DemoRig rig(TARNVEL_DEMO_IMAGE, options);
  ASSERT_TRUE(rig.core) << rig.error;
  EXPECT_EQ(rig.read<uint32_t>(clock.address), DEMO_DEFAULT_CORE_HZ);
}

// The start-up timing picks a clock from what the emulator runs, and the
// paced core reports the share of real time it keeps when it falls behind.
TEST(DemoClock, SpeedIsMeasuredAndFallingBehindIsReported) {
  struct Case {
    double speed, share;
    unsigned maxMhz, mhz;
  };
  for (const Case& c : {Case{20e6, 0.5, 64, 10}, Case{1e9, 0.5, 64, 64}, Case{1.5e6, 0.5, 64, 1},
                        Case{0, 0.5, 64, 1}, Case{37.9e6, 0.5, 64, 18}})
    EXPECT_EQ(dapsim::EmulatedCore::clockFor(c.speed, c.share, c.maxMhz), c.mhz) << c.speed;

  std::string error;
  const double speed =
      dapsim::EmulatedCore::measureSpeed(dapsim::Target::defaultRegions(), TARNVEL_DEMO_IMAGE, 0.1, &error);
  EXPECT_GT(speed, 1e5) << error;
  EXPECT_EQ(dapsim::EmulatedCore::measureSpeed(dapsim::Target::defaultRegions(),
                                               std::string(TARNVEL_FAULT_IMAGE_DIR) + "/fault1.elf", 0.1, &error),
            0.0);
  EXPECT_NE(error.find("stopped"), std::string::npos) << error;

  // A clock no emulator keeps: the first report says so.
  std::mutex lock;
  std::condition_variable reported;
  std::vector<double> kept;
  dapsim::EmulatedCore::Options options;
  options.coreMhz = 100000;
  options.realTime = true;
  options.onPace = [&](double share) {
    std::lock_guard<std::mutex> guard(lock);
    kept.push_back(share);
    reported.notify_all();
  };
  DemoRig rig(TARNVEL_DEMO_IMAGE, options);
  ASSERT_TRUE(rig.core) << rig.error;
  rig.core->start();
  {
    std::unique_lock<std::mutex> guard(lock);
    reported.wait_for(guard, std::chrono::seconds(10), [&] { return !kept.empty(); });
  }
  rig.core->stop();
  ASSERT_FALSE(kept.empty());
  EXPECT_LT(kept.front(), 0.5);
  EXPECT_GT(kept.front(), 0.0);
}

// The print ring drained through the probe while the core runs between the
// passes for uneven numbers of instructions, in slices of a prime length, so
// reads fall between many different pairs of instructions: every curve sample
// arrives once, in order, with its value.
TEST(DemoPrint, CurvesArriveOnceInOrderWhileTheCoreRuns) {
  dapsim::EmulatedCore::Options options;
  options.sliceInstructions = 97;
  DemoRig rig(TARNVEL_DEMO_IMAGE, options);
  ASSERT_TRUE(rig.core) << rig.error;
  rig.core->run(200'000);
  const std::optional<uint32_t> descriptor = swd::searchControlBlock(*rig.dap, swd::kDefaultSearchAddress);
  ASSERT_TRUE(descriptor);
  swd::ReceiveLoop loop(rig.dap, *descriptor);
  std::vector<std::string> texts[4];
  uint32_t seed = 12345;
  while (rig.core->instructions() < 40'000'000) {
    seed = seed * 1103515245u + 12345u;
    rig.core->run(1 + (seed >> 8) % 60000);
    swd::ReceiveLoop::Pass pass = loop.pass(false, swd::DisplayMode::Data);
    ASSERT_EQ(pass.result, swd::ReceiveLoop::Result::Delivered) << pass.failure;
    for (int t = 0; t < 4; ++t)
      for (std::string& s : pass.lists.texts[t]) texts[t].push_back(std::move(s));
  }
  ASSERT_GT(texts[1].size(), 500u);
  // Terminal 1 carries t % 1000 for consecutive t; 0, 2 and 3 the same t's sine, square and counter.
  const uint32_t first = uint32_t(std::stoul(texts[1][0]));
  uint32_t t0 = 0;
  while (t0 % 1000 != first) ++t0;  // the first t printed is below 1000 here
  for (size_t k = 0; k + 1 < texts[1].size() && k + 1 < texts[0].size(); ++k) {
    const uint32_t t = t0 + uint32_t(k);
    ASSERT_EQ(texts[1][k], " " + std::to_string(t % 1000)) << k;
    ASSERT_EQ(texts[2][k], t % 1000 < 500 ? " 100" : " -100") << k;
    ASSERT_EQ(texts[3][k], " " + std::to_string(t / 10)) << k;
    ASSERT_NEAR(std::stod(texts[0][k]), demo_sine(t), 0.0051) << k;
  }
}

// Slices as short as one instruction end inside IT blocks again and again;
// the result is the one the loop gives when every block runs whole.
TEST(ItBlocks, SlicesOfAnyLengthKeepTheItState) {
  uint32_t acc = 0, x = 1;
  for (uint32_t i = 0; i < 20000; ++i) {
    x = x * 1664525u + 1013904223u;
    if (x >= 0x80000000u) {
      acc = (acc + 3) ^ x;
    } else {
      acc = acc - 1 + x;
    }
  }
  const std::string image = std::string(TARNVEL_FAULT_IMAGE_DIR) + "/itblocks.elf";
  const ImageSymbols symbols = readSymbols(image);
  for (uint32_t slice : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(slice);
    dapsim::EmulatedCore::Options options;
    options.sliceInstructions = slice;
    DemoRig rig(image, options);
    ASSERT_TRUE(rig.core) << rig.error;
    for (int i = 0; i < 100 && rig.read<uint32_t>(symbols.address.at("g_done")) == 0; ++i) rig.core->run(10000);
    ASSERT_EQ(rig.read<uint32_t>(symbols.address.at("g_done")), 1u);
    EXPECT_EQ(rig.read<uint32_t>(symbols.address.at("g_result")), acc);
  }
}

TEST(FaultingImage, CoreStopsAsLockedUpAndTheProbeStillReads) {
  for (int kind : {1, 2}) {
    const std::string image = std::string(TARNVEL_FAULT_IMAGE_DIR) + "/fault" + std::to_string(kind) + ".elf";
    SCOPED_TRACE(image);
    DemoRig rig(image);
    ASSERT_TRUE(rig.core) << rig.error;
    const ImageSymbols symbols = readSymbols(image);
    const uint32_t count = symbols.address.at("g_count"), after = symbols.address.at("g_after_fault");

    EXPECT_LT(rig.core->run(1'000'000), 1'000'000u);
    EXPECT_NE(rig.core->lockupReason(), "");
    EXPECT_EQ(rig.core->run(1000), 0u) << "a locked-up core stays stopped";
    EXPECT_EQ(rig.read<uint32_t>(count), 1000u);
    EXPECT_EQ(rig.read<uint32_t>(after), 0u) << "nothing after the faulting instruction ran";
    EXPECT_TRUE(rig.read<uint32_t>(kDhcsr) & kSLockup);

    // A reset brings it back: it counts again from zero, up to the fault.
    rig.softwareReset();
    EXPECT_GT(rig.core->run(100), 0u);
    EXPECT_FALSE(rig.read<uint32_t>(kDhcsr) & kSLockup);
    EXPECT_LT(rig.read<uint32_t>(count), 1000u);
    rig.core->run(1'000'000);
    EXPECT_NE(rig.core->lockupReason(), "");
  }
}

// A debugger's halt (DHCSR C_DEBUGEN | C_HALT, with the key) stops the core
// and shows as S_HALT; clearing C_HALT lets it run on from where it stopped.
TEST(FaultingImage, HaltStopsTheCoreUntilItIsLetGo) {
  const std::string image = std::string(TARNVEL_FAULT_IMAGE_DIR) + "/fault1.elf";
  DemoRig rig(image);
  ASSERT_TRUE(rig.core) << rig.error;
  const uint32_t count = readSymbols(image).address.at("g_count");
  for (int i = 0; i < 100 && rig.read<uint32_t>(count) < 10; ++i) rig.core->run(50);
  ASSERT_GE(rig.read<uint32_t>(count), 10u) << "counting";
  rig.write32(kDhcsr, 0xA05F0003);
  const uint32_t halted = rig.read<uint32_t>(count);
  EXPECT_EQ(rig.core->run(1000), 0u);
  EXPECT_EQ(rig.read<uint32_t>(count), halted);
  EXPECT_TRUE(rig.read<uint32_t>(kDhcsr) & kSHalt);
  rig.write32(kDhcsr, 0xA05F0001);
  EXPECT_FALSE(rig.read<uint32_t>(kDhcsr) & kSHalt);
  EXPECT_GT(rig.core->run(200), 0u);
  EXPECT_GT(rig.read<uint32_t>(count), halted);
  // Locked up and halted: the lockup still shows.
  rig.core->run(1'000'000);
  rig.write32(kDhcsr, 0xA05F0003);
  EXPECT_EQ(rig.read<uint32_t>(kDhcsr) & (kSLockup | kSHalt), kSLockup | kSHalt);
}

TEST(EmulatedCoreImage, BadImagesAreRefusedWithTheReason) {
  std::ifstream demo(TARNVEL_DEMO_IMAGE, std::ios::binary);
  const std::string demoBytes((std::istreambuf_iterator<char>(demo)), std::istreambuf_iterator<char>());
  std::string elf64 = demoBytes;
  elf64[4] = 2;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<dapsim::MemoryRegion> regions;
    const char* reason;
  } cases[] = {
      {"Empty", "", dapsim::Target::defaultRegions(), "not an ELF file"},
      {"Text", "hello, world", dapsim::Target::defaultRegions(), "not an ELF file"},
      {"Elf64", elf64, dapsim::Target::defaultRegions(), "not a 32-bit little-endian ELF file"},
      {"Truncated", demoBytes.substr(0, 100), dapsim::Target::defaultRegions(), "outside the file"},
      {"NoFlash", demoBytes, {{0x20000000, 128 * 1024, true, "ram"}}, "lies outside the memory map"},
      {"Unaligned", demoBytes, {{0x08000000, 512 * 1024, false, "flash"}, {0x20000000, 130000, true, "ram"}},
       "not 4 KiB aligned"},
  };
  const std::string path = ::testing::TempDir() + "/bad_image.elf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    dapsim::SimProbe sim(dapsim::ProbeModel::highSpeedBulk(), c.regions);
    std::string error;
    EXPECT_FALSE(dapsim::EmulatedCore::create(sim.target(), path, {}, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  dapsim::SimProbe sim;
  EXPECT_FALSE(dapsim::EmulatedCore::create(sim.target(), path + ".missing", {}, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace tarnvel::target::test
