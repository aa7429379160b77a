/*
 * Tests the scenario registry's lookup by name, and the counters firmware running on its own
 * thread against the simulated probe's target. The second test reads the tick over DAP transfers
 * while the firmware runs. It then dumps the counters block once and checks each other variable
 * against the tick taken from that same dump, so a step written only in part would show up as a
 * mismatch. After the runner stops, a DAP read and a direct dump of the tick must agree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Packets.h"
#include "dapsim/Scenario.h"

namespace tarnvel::dapsim {
namespace {

using namespace test;

TEST(Scenarios, RegistryByName) {
  ScenarioRegistry& r = ScenarioRegistry::instance();
  bool listed = false;
  for (const auto& entry : r.list()) listed = listed || entry.first == "counters";
  EXPECT_TRUE(listed);
  // Creation accepts a name with or without a colon argument. An unknown name gives null, and
  // adding a name that is already registered is refused.
  EXPECT_TRUE(r.create("counters"));
  EXPECT_TRUE(r.create("counters:5"));
  EXPECT_FALSE(r.create("no-such-scenario"));
  EXPECT_FALSE(r.add("counters", "again", [](const std::string&) { return nullptr; }));
}

// Reads a T from a dump that starts at counters::kTick, so address minus kTick is the byte offset.
// memcpy copies the bytes without needing T's alignment.
template <typename T>
T at(const std::vector<uint8_t>& m, uint32_t address) {
  T v;
  std::memcpy(&v, m.data() + (address - counters::kTick), sizeof v);
  return v;
}

// The counters firmware runs beside the probe: its variables move, read
// through DAP packets while it runs, and each step is written whole.
TEST(Scenarios, CountersChangeWhileTheProbeReads) {
  SimProbe p;
  bringUp(p);
  FirmwareRunner runner;
  runner.start(ScenarioRegistry::instance().create("counters:1"), p.target());
  ASSERT_TRUE(runner.running());
  auto readTick = [&] {
    Result r = run(p, transfer({{apWrite(TAR), counters::kTick}, {apRead(DRW)}}));
    EXPECT_EQ(r.ack, 1);
    return r.data.empty() ? 0u : r.data[0];
  };
  uint32_t first = readTick();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint32_t second = readTick();
  EXPECT_GT(second, first);

  // A single dump of 0x28 bytes from kTick holds all the variables, so each expectation below is
  // computed from the tick of that same snapshot.
  std::vector<uint8_t> m = p.target().dump(counters::kTick, 0x28);
  uint32_t tick = at<uint32_t>(m, counters::kTick);
  int32_t phase = int32_t(tick % 400);
  // This is a triangle wave. Tick 450 gives phase 50, and 50*10-1000 = -950. Tick 250 gives phase
  // 250, so 400-250 = 150, and 150*10-1000 = 500.
  EXPECT_EQ(at<int32_t>(m, counters::kWave), (phase < 200 ? phase : 400 - phase) * 10 - 1000);
  EXPECT_FLOAT_EQ(at<float>(m, counters::kSine), float(std::sin(tick / 50.0) * 100.0));
  EXPECT_EQ(at<int16_t>(m, counters::kLevel), int16_t(int32_t(tick % 200) - 100));
  EXPECT_EQ(at<uint8_t>(m, counters::kFlag), tick / 100 % 2);
  EXPECT_EQ(at<int32_t>(m, counters::kPos), int32_t(tick % 1000));
  EXPECT_EQ(at<int32_t>(m, counters::kPos + 4), -int32_t(tick % 500));
  EXPECT_FLOAT_EQ(at<float>(m, counters::kPos + 8), float(tick % 1000) / 10.0f);
  runner.stop();
  EXPECT_FALSE(runner.running());
  // Once the runner is stopped the tick no longer moves, so the value read over DAP must equal the
  // one in memory.
  EXPECT_EQ(readTick(), at<uint32_t>(p.target().dump(counters::kTick, 4), counters::kTick));
}

}  // namespace
}  // namespace tarnvel::dapsim
