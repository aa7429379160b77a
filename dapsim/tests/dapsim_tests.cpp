// The simulated probe driven with raw CMSIS-DAP packets, as a host would.
#include <gtest/gtest.h>

#include <random>

#include "Packets.h"
#include "dapsim/PaceReport.h"
#include "dapsim/SimProbe.h"

namespace tarnvel::dapsim {
namespace {

using namespace test;

constexpr uint32_t kRam = 0x20000000;
constexpr uint8_t OK = 1, WAIT = 2, FAULT = 4, NOACK = 7;

// RAM filled with a pattern whose every word differs.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7 + 3 + (i >> 8));
  return p;
}

uint32_t word(const std::vector<uint8_t>& p, size_t at) {
  return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}

std::string infoString(const Bytes& r) {
  if (r.size() < 2 || r[1] == 0) return {};
  EXPECT_EQ(r.size(), size_t(2 + r[1]));
  EXPECT_EQ(r.back(), 0);  // NUL-terminated
  return std::string(r.begin() + 2, r.end() - 1);
}

TEST(SimProbeInfo, AnswersLikeAProbeOfItsModel) {
  for (const ProbeModel& model : {ProbeModel::fullSpeedHid(), ProbeModel::highSpeedBulk()}) {
    SimProbe p(model);
    EXPECT_NE(infoString(p.process({kDapInfo, 0x02})).find("CMSIS-DAP"), std::string::npos);
    EXPECT_EQ(infoString(p.process({kDapInfo, 0x01})), "Tarnvel");
    EXPECT_FALSE(infoString(p.process({kDapInfo, 0x04})).empty());
    EXPECT_EQ(p.process({kDapInfo, 0xF0}), (Bytes{kDapInfo, 1, 0x11}));  // SWD, atomic commands
    EXPECT_EQ(p.process({kDapInfo, 0xFE}), (Bytes{kDapInfo, 1, model.packetCount}));
    EXPECT_EQ(p.process({kDapInfo, 0xFF}),
              (Bytes{kDapInfo, 2, uint8_t(model.packetSize), uint8_t(model.packetSize >> 8)}));
    EXPECT_EQ(p.process({kDapInfo, 0x06}), (Bytes{kDapInfo, 0}));  // not available
  }
  EXPECT_EQ(ProbeModel::byName("bulk")->packetSize, 512);
  EXPECT_FALSE(ProbeModel::byName("usb3"));
}

TEST(SimProbeInfo, LongProductStringIsCutToThePacket) {
  SimProbe p;
  ProbeIdentity id;
  id.product = std::string(300, 'x') + " CMSIS-DAP";
  p.setIdentity(id);
  Bytes r = p.process({kDapInfo, 0x02});
  EXPECT_EQ(r.size(), 64u);
  EXPECT_EQ(r[1], 62);
  EXPECT_EQ(r.back(), 0);
}

TEST(SimProbeCommands, RefusesWhatAProbeWouldRefuse) {
  SimProbe p;
  bringUp(p);
  uint32_t select = p.target().select();
  // Unknown ids, an empty request and a request longer than a packet: 0xFF alone.
  EXPECT_EQ(p.process({0x42}), Bytes{0xFF});
  EXPECT_EQ(p.process({0x1D, 0}), Bytes{0xFF});
  EXPECT_EQ(p.process({}), Bytes{0xFF});
  Bytes longRequest = transfer({{dpWrite(SELECT), 0x000000F0}});
  longRequest.resize(65, 0);
  EXPECT_EQ(p.process(longRequest), Bytes{0xFF});
  EXPECT_EQ(p.target().select(), select);  // not executed
  // Truncated simple commands answer DAP_ERROR; a bad clock too.
  EXPECT_EQ(p.process({kDapSwjClock, 0x40, 0x42}), (Bytes{kDapSwjClock, 0xFF}));
  EXPECT_EQ(p.process({kDapSwjClock, 0, 0, 0, 0}), (Bytes{kDapSwjClock, 0xFF}));
  EXPECT_EQ(p.process({kDapSwjSequence, 64, 0xFF}), (Bytes{kDapSwjSequence, 0xFF}));
  EXPECT_EQ(p.process({kDapTransferConfigure, 0, 1}), (Bytes{kDapTransferConfigure, 0xFF}));
  // Transfers that are truncated or whose data would not fit: nothing executed.
  Bytes cut = transfer({{dpWrite(SELECT), 0xF0}});
  cut.pop_back();
  EXPECT_EQ(p.process(cut), (Bytes{kDapTransfer, 0, 0}));
  Bytes many{kDapTransfer, 0, 20};
  for (int i = 0; i < 20; ++i) many.push_back(dpRead(DPIDR));  // 80 data bytes > 64
  EXPECT_EQ(p.process(many), (Bytes{kDapTransfer, 0, 0}));
  EXPECT_EQ(p.process(blockRead(apRead(DRW), 16)), (Bytes{kDapTransferBlock, 0, 0, 0}));
  EXPECT_EQ(p.process({kDapTransferBlock, 0, 2, 0, apWrite(DRW), 1, 2, 3, 4}),
            (Bytes{kDapTransferBlock, 0, 0, 0}));
  EXPECT_EQ(p.target().select(), select);
  // TransferAbort has no response of its own.
  EXPECT_TRUE(p.process({kDapTransferAbort}).empty());
}

TEST(SimProbeCommands, SimpleCommandsAnswerStatus) {
  SimProbe p;
  struct Case {
    Bytes request, response;
  } cases[] = {
      {{kDapHostStatus, 0, 1}, {kDapHostStatus, 0}},
      {{kDapHostStatus, 7, 1}, {kDapHostStatus, 0xFF}},
      {{kDapConnect, 0}, {kDapConnect, 1}},
      {{kDapConnect, 2}, {kDapConnect, 0}},  // no JTAG
      {{kDapSwjClock, 0x40, 0x42, 0x0F, 0x00}, {kDapSwjClock, 0}},
      {{kDapSwdConfigure, 0}, {kDapSwdConfigure, 0}},
      {{kDapDelay, 0xE8, 0x03}, {kDapDelay, 0}},
      {{kDapDisconnect}, {kDapDisconnect, 0}},
      {{kDapWriteAbort, 0, 0x1E, 0, 0, 0}, {kDapWriteAbort, 0xFF}},  // not connected
  };
  for (const Case& c : cases) EXPECT_EQ(p.process(c.request), c.response) << int(c.request[0]);
  EXPECT_EQ(p.swdClock(), 1000000u);
  EXPECT_FALSE(p.connected());
  // Not connected: transfers execute nothing.
  EXPECT_EQ(p.process(transfer({{dpRead(DPIDR)}})), (Bytes{kDapTransfer, 0, 0}));
}

// The link leaves JTAG only through the JTAG-to-SWD switch, then needs a line
// reset, and leaves reset only through a DPIDR read.
TEST(SimProbeLink, ConnectSequence) {
  SimProbe p;
  p.process({kDapConnect, 1});
  Target& t = p.target();
  EXPECT_EQ(run(p, transfer({{dpRead(DPIDR)}})).ack, NOACK);
  // A line reset alone leaves the DP in JTAG.
  p.process({kDapSwjSequence, 64, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(t.linkState(), LinkState::Jtag);
  // The switch without the line reset after it: still no answer.
  p.process({kDapSwjSequence, 72, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9E, 0xE7});
  EXPECT_EQ(t.linkState(), LinkState::SwdNeedsReset);
  EXPECT_EQ(run(p, transfer({{dpRead(DPIDR)}})).ack, NOACK);
  p.process(swjSwitchToSwd());
  EXPECT_EQ(t.linkState(), LinkState::LineReset);
  // In reset only DPIDR is answered.
  EXPECT_EQ(run(p, transfer({{dpRead(CTRLSTAT)}})).ack, NOACK);
  EXPECT_EQ(run(p, transfer({{dpWrite(ABORT), 0x1E}})).ack, NOACK);
  Result r = run(p, transfer({{dpRead(DPIDR)}, {dpRead(CTRLSTAT)}}));
  EXPECT_EQ(r.ack, OK);
  EXPECT_EQ(r.data, (std::vector<uint32_t>{0x2BA01477, 0}));
  EXPECT_EQ(t.linkState(), LinkState::Active);
  // A later line reset needs DPIDR again.
  p.process({kDapSwjSequence, 64, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03});
  EXPECT_EQ(run(p, transfer({{dpRead(CTRLSTAT)}})).ack, NOACK);
  EXPECT_EQ(run(p, transfer({{dpRead(DPIDR)}})).ack, OK);
}

TEST(SimProbeLink, PowerUpHandshakeAndApBeforeIt) {
  SimProbe p;
  p.process({kDapConnect, 1});
  p.process(swjSwitchToSwd());
  ASSERT_EQ(run(p, transfer({{dpRead(DPIDR)}})).ack, OK);
  // An AP access with the debug domain off fails and leaves STICKYERR.
  Result r = run(p, transfer({{apRead(0xC)}}));
  EXPECT_EQ(r.ack, FAULT);
  EXPECT_TRUE(p.target().ctrlStat() & Target::kStickyErr);
  r = run(
      p,
      transfer(
          {{dpWrite(ABORT), 0x1E}, {dpWrite(CTRLSTAT), 0x50000000}, {dpRead(CTRLSTAT)}, {dpRead(CTRLSTAT)}}));
  ASSERT_EQ(r.ack, OK);
  EXPECT_EQ(r.data[0], 0x50000000u);  // requested, not yet acknowledged: the host must poll
  EXPECT_EQ(r.data[1], 0xF0000000u);
  // Dropping the request drops the acknowledge.
  r = run(p, transfer({{dpWrite(CTRLSTAT), 0}, {dpRead(CTRLSTAT)}}));
  EXPECT_EQ(r.data[0], 0u);
}

TEST(SimProbeAp, IdentificationAndBankedRegisters) {
  SimProbe p;
  bringUp(p);
  p.target().load(kRam + 0x40, pattern(16));
  Result r = run(p, transfer({{dpWrite(SELECT), 0x000000F0},
                              {apRead(0xC)},  // IDR
                              {apRead(0x8)},  // BASE
                              {dpWrite(SELECT), 0x00000010},
                              {dpWrite(SELECT), 0x00000000},
                              {apWrite(TAR), kRam + 0x48},
                              {dpWrite(SELECT), 0x00000010},
                              {apRead(0x0)},  // BD0..BD3 at TAR & ~0xF
                              {apRead(0x4)},
                              {apRead(0xC)},
                              {dpWrite(SELECT), 0x01000000},  // no AP 1: reads as zero
                              {apRead(0xC)}}));
  ASSERT_EQ(r.ack, OK);
  std::vector<uint8_t> m = pattern(16);
  EXPECT_EQ(r.data, (std::vector<uint32_t>{0x24770011, 0xE00FF003, word(m, 0), word(m, 4), word(m, 12), 0}));
  EXPECT_EQ((r.data[0] >> 13) & 0xF, 8u);  // MEM-AP class
}

// TAR auto-increments only within its 1 KiB block.
TEST(SimProbeAp, TarWrapsWithinOneKiB) {
  SimProbe p(ProbeModel::highSpeedBulk());
  bringUp(p);
  std::vector<uint8_t> m = pattern(0x800);
  p.target().load(kRam, m);
  run(p, transfer({{apWrite(TAR), kRam + 0x3F8}}));
  Result r = parseBlock(p.process(blockRead(apRead(DRW), 4)));
  ASSERT_EQ(r.ack, OK);
  EXPECT_EQ(r.data, (std::vector<uint32_t>{word(m, 0x3F8), word(m, 0x3FC), word(m, 0), word(m, 4)}));
  r = run(p, transfer({{apRead(TAR)}}));
  EXPECT_EQ(r.data[0], kRam + 8);
  // Byte size steps by one and wraps the same way.
  run(p, transfer({{apWrite(CSW), 0x23000050}, {apWrite(TAR), kRam + 0x7FF}, {apRead(DRW)}, {apRead(DRW)}}));
  r = run(p, transfer({{apRead(TAR)}}));
  EXPECT_EQ(r.data[0], kRam + 0x401);
}

// AP reads listed in one DAP_Transfer come back in order; on the wire each is
// one read behind, and the last is collected from RDBUFF.
TEST(SimProbeAp, PostedReadsComeBackInOrder) {
  SimProbe p;
  bringUp(p);
  std::vector<uint8_t> m = pattern(64);
  p.target().load(kRam, m);
  p.resetCounters();
  Result r = run(
      p, transfer({{apWrite(TAR), kRam}, {apRead(DRW)}, {apRead(DRW)}, {dpRead(CTRLSTAT)}, {apRead(DRW)}}));
  ASSERT_EQ(r.ack, OK);
  ASSERT_EQ(r.count, 5);
  EXPECT_EQ(r.data[0], word(m, 0));
  EXPECT_EQ(r.data[1], word(m, 4));
  EXPECT_EQ(r.data[2] & 0xF0000000u, 0xF0000000u);
  EXPECT_EQ(r.data[3], word(m, 8));
  // TAR write, post, read, RDBUFF before the DP read, DP read, post, RDBUFF.
  EXPECT_EQ(p.counters().transactions, 7u);

  // The same at the wire: an AP read returns the previous one's data.
  Target& t = p.target();
  uint32_t tar = kRam + 16, v = 0;
  ASSERT_EQ(t.transact(kAPnDP | kA2, &tar), Ack::Ok);
  ASSERT_EQ(t.transact(kAPnDP | kRnW | kA2 | kA3, &v), Ack::Ok);
  ASSERT_EQ(t.transact(kAPnDP | kRnW | kA2 | kA3, &v), Ack::Ok);
  EXPECT_EQ(v, word(m, 16));
  ASSERT_EQ(t.transact(kRnW | kA2 | kA3, &v), Ack::Ok);  // RDBUFF
  EXPECT_EQ(v, word(m, 20));
}

// Byte and halfword data sit in byte lane (address mod 4); a narrow write
// touches only its own bytes.
TEST(SimProbeAp, ByteLanes) {
  struct Case {
    uint32_t size;  // CSW size field
    uint32_t offset;
    uint32_t lanes;  // the DRW value written
    std::vector<uint8_t> expect;
  } cases[] = {
      {0, 0, 0x000000C1, {0xC1, 0xA5, 0xA5, 0xA5}}, {0, 1, 0x0000C200, {0xA5, 0xC2, 0xA5, 0xA5}},
      {0, 2, 0x00C30000, {0xA5, 0xA5, 0xC3, 0xA5}}, {0, 3, 0xC4000000, {0xA5, 0xA5, 0xA5, 0xC4}},
      {1, 0, 0x0000D2D1, {0xD1, 0xD2, 0xA5, 0xA5}}, {1, 2, 0xD4D30000, {0xA5, 0xA5, 0xD3, 0xD4}},
      {2, 0, 0x44332211, {0x11, 0x22, 0x33, 0x44}},
  };
  for (const Case& c : cases) {
    SimProbe p;
    bringUp(p, 0x23000000 | c.size);
    p.target().fill(0xA5);
    uint32_t address = kRam + 0x100 + c.offset;
    uint32_t laneMask = c.size == 2 ? 0xFFFFFFFF : ((1u << (8 << c.size)) - 1) << (8 * c.offset);
    // The other lanes carry junk that must not reach memory.
    Result r =
        run(p, transfer({{apWrite(TAR), address}, {apWrite(DRW), c.lanes | (0xEEEEEEEE & ~laneMask)}}));
    ASSERT_EQ(r.ack, OK);
    EXPECT_EQ(p.target().dump(kRam + 0xFC, 12),
              (std::vector<uint8_t>{0xA5, 0xA5, 0xA5, 0xA5, c.expect[0], c.expect[1], c.expect[2],
                                    c.expect[3], 0xA5, 0xA5, 0xA5, 0xA5}))
        << "size " << c.size << " offset " << c.offset;
    // Reading back puts the data in the same lanes.
    r = run(p, transfer({{apWrite(TAR), address}, {apRead(DRW)}}));
    EXPECT_EQ(r.data.at(0), c.lanes & laneMask);
    EXPECT_EQ(r.data.at(0) & ~laneMask, 0u);
  }
}

// A bus error sets STICKYERR; with posted reads it shows one access late, so the
// count includes the read whose data never arrived. Everything but DPIDR and
// CTRL/STAT reads and ABORT writes then answers FAULT until ABORT clears it.
TEST(SimProbeFaults, FaultIsStickyUntilAbort) {
  SimProbe p;
  bringUp(p);
  Result r = run(p, transfer({{apWrite(TAR), 0x30000000}, {apRead(DRW)}}));
  EXPECT_EQ(r.ack, FAULT);
  EXPECT_EQ(r.count, 2);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(run(p, transfer({{dpWrite(SELECT), 0}})).ack, FAULT);
  EXPECT_EQ(run(p, transfer({{apRead(CSW)}})).ack, FAULT);
  r = run(p, transfer({{dpRead(DPIDR)}, {dpRead(CTRLSTAT)}}));
  ASSERT_EQ(r.ack, OK);
  EXPECT_TRUE(r.data[1] & Target::kStickyErr);
  EXPECT_EQ(p.process({kDapWriteAbort, 0, 0x1E, 0, 0, 0}), (Bytes{kDapWriteAbort, 0}));
  EXPECT_FALSE(p.target().ctrlStat() & Target::kStickyErr);
  p.target().load(kRam, {1, 2, 3, 4});
  r = run(p, transfer({{apWrite(TAR), kRam}, {apRead(DRW)}}));
  EXPECT_EQ(r.ack, OK);
  EXPECT_EQ(r.data, std::vector<uint32_t>{0x04030201});
}

TEST(SimProbeFaults, FaultSources) {
  struct Case {
    const char* what;
    uint32_t address;
    bool write;
    bool faultRange;
  } cases[] = {
      {"read past RAM", kRam + 128 * 1024, false, false},
      {"read between flash and RAM", 0x10000000, false, false},
      {"write to read-only flash", 0x08000000, true, false},
      {"injected fault range", kRam + 0x200, false, true},
      {"injected fault range, write", kRam + 0x204, true, true},
  };
  for (const Case& c : cases) {
    SimProbe p;
    bringUp(p, c.address % 4 ? 0x23000051 : 0x23000052);
    if (c.faultRange) p.target().addFaultRange(kRam + 0x200, 8);
    Result r = run(p, transfer({{apWrite(TAR), c.address}, c.write ? Op{apWrite(DRW), 5} : Op{apRead(DRW)}}));
    EXPECT_EQ(r.ack, FAULT) << c.what;
    EXPECT_EQ(r.count, 2) << c.what;  // the failing access is posted, its error seen by RDBUFF
  }
  // Flash reads work; the neighbour of a fault range too.
  SimProbe p;
  bringUp(p);
  p.target().addFaultRange(kRam + 0x200, 8);
  EXPECT_EQ(run(p, transfer({{apWrite(TAR), 0x08000000}, {apRead(DRW)}})).ack, OK);
  EXPECT_EQ(run(p, transfer({{apWrite(TAR), kRam + 0x208}, {apRead(DRW)}})).ack, OK);
}

TEST(SimProbeFaults, WaitIsRetriedThenReported) {
  SimProbe p;
  bringUp(p);  // 64 WAIT retries
  p.target().load(kRam, {9, 0, 0, 0});
  p.target().injectWait(10);
  p.resetCounters();
  Result r = run(p, transfer({{apWrite(TAR), kRam}, {apRead(DRW)}}));
  EXPECT_EQ(r.ack, OK);
  EXPECT_EQ(r.data, std::vector<uint32_t>{9});
  EXPECT_EQ(p.counters().waitAcks, 10u);
  EXPECT_EQ(p.counters().transactions, 13u);

  // More WAITs than retries: the transfer stops with WAIT; DAPABORT ends the stall.
  p.process({kDapTransferConfigure, 0, 2, 0, 0, 0});
  p.target().injectWait(1000);
  r = run(p, transfer({{apWrite(TAR), kRam}, {apRead(DRW)}}));
  EXPECT_EQ(r.ack, WAIT);
  EXPECT_EQ(r.count, 0);
  p.process({kDapWriteAbort, 0, 0x1F, 0, 0, 0});
  r = run(p, transfer({{apWrite(TAR), kRam}, {apRead(DRW)}}));
  EXPECT_EQ(r.ack, OK);

  // A WAIT range stalls every access to it, before and after an abort.
  p.target().addWaitRange(kRam + 0x100, 0x10);
  r = run(p, transfer({{apWrite(TAR), kRam + 0xFC}, {apRead(DRW)}, {apRead(DRW)}}));
  EXPECT_EQ(r.ack, WAIT);
  EXPECT_EQ(r.count, 2);
  EXPECT_TRUE(r.data.empty());
  p.process({kDapWriteAbort, 0, 0x1F, 0, 0, 0});
  EXPECT_EQ(run(p, transfer({{apWrite(TAR), kRam + 0x104}, {apRead(DRW)}})).ack, WAIT);
  p.target().clearInjectedFaults();
  EXPECT_EQ(run(p, transfer({{apWrite(TAR), kRam + 0x104}, {apRead(DRW)}})).ack, OK);
}

TEST(SimProbeFaults, OverrunDetectionMakesWaitSticky) {
  SimProbe p;
  bringUp(p);
  p.process({kDapTransferConfigure, 0, 0, 0, 0, 0});
  run(p, transfer({{dpWrite(CTRLSTAT), 0x50000001}}));
  p.target().injectWait(1);
  EXPECT_EQ(run(p, transfer({{apRead(CSW)}})).ack, WAIT);
  EXPECT_EQ(run(p, transfer({{apRead(CSW)}})).ack, FAULT);
  EXPECT_TRUE(p.target().ctrlStat() & Target::kStickyOrun);
  p.process({kDapWriteAbort, 0, 0x10, 0, 0, 0});
  EXPECT_EQ(run(p, transfer({{apRead(CSW)}})).ack, OK);
}

TEST(SimProbeFaults, ParityErrorStopsTheTransfer) {
  SimProbe p;
  bringUp(p);
  p.target().load(kRam, {1, 0, 0, 0, 2, 0, 0, 0});
  p.injectParityErrors(1);
  Result r = run(p, transfer({{apWrite(TAR), kRam}, {apRead(DRW)}, {apRead(DRW)}}));
  EXPECT_EQ(r.ack, 0x08);
  EXPECT_EQ(r.count, 1);  // the posting read's data phase already had bad parity
  EXPECT_TRUE(r.data.empty());
  r = run(p, transfer({{apWrite(TAR), kRam}, {apRead(DRW)}, {apRead(DRW)}}));
  EXPECT_EQ(r.ack, OK);
  EXPECT_EQ(r.data, (std::vector<uint32_t>{1, 2}));
}

// No ACK until cleared; clearing is a power-on of the debug logic, so the host
// has to go through line reset, DPIDR and power-up again.
TEST(SimProbeFaults, NoAckUntilCleared) {
  SimProbe p;
  bringUp(p);
  p.target().setNoAck(true);
  EXPECT_EQ(run(p, transfer({{dpRead(DPIDR)}})).ack, NOACK);
  EXPECT_EQ(p.counters().noAcks, 1u);
  p.target().setNoAck(false);
  EXPECT_EQ(run(p, transfer({{dpRead(DPIDR)}})).ack, NOACK);
  bringUp(p);
  EXPECT_EQ(run(p, transfer({{apWrite(TAR), kRam}, {apRead(DRW)}})).ack, OK);
}

TEST(SimProbeTarget, Resets) {
  SimProbe p;
  bringUp(p);
  Target& t = p.target();
  auto dhcsr = [&] { return run(p, transfer({{apWrite(TAR), Target::kDhcsr}, {apRead(DRW)}})).data.at(0); };
  EXPECT_FALSE(dhcsr() & (1u << 25));
  // AIRCR without the key does nothing; with it SYSRESETREQ resets the system.
  run(p, transfer({{apWrite(TAR), Target::kAircr}, {apWrite(DRW), 0x00000004}}));
  EXPECT_EQ(t.resetCount(), 0u);
  Result r = run(p, transfer({{apWrite(TAR), Target::kAircr}, {apWrite(DRW), 0x05FA0004}}));
  EXPECT_EQ(r.ack, OK);
  EXPECT_EQ(t.resetCount(), 1u);
  EXPECT_TRUE(dhcsr() & (1u << 25));  // S_RESET_ST, cleared by the read
  EXPECT_FALSE(dhcsr() & (1u << 25));
  // nRESET through SWJ_Pins: low resets, and holds S_RESET_ST until released.
  EXPECT_EQ(p.process({kDapSwjPins, 0x00, 0x80, 0, 0, 0, 0}), (Bytes{kDapSwjPins, 0x2F}));
  EXPECT_EQ(t.resetCount(), 2u);
  EXPECT_TRUE(dhcsr() & (1u << 25));
  EXPECT_TRUE(dhcsr() & (1u << 25));
  EXPECT_EQ(p.process({kDapSwjPins, 0x80, 0x80, 0, 0, 0, 0}), (Bytes{kDapSwjPins, 0xAF}));
  dhcsr();
  EXPECT_FALSE(dhcsr() & (1u << 25));
  EXPECT_EQ(p.process({kDapResetTarget}), (Bytes{kDapResetTarget, 0, 1}));
  EXPECT_EQ(t.resetCount(), 3u);
  EXPECT_FALSE(t.haltRequested());
  EXPECT_EQ(run(p, transfer({{apWrite(TAR), 0xE000ED00}, {apRead(DRW)}})).data.at(0), Target::kCpuid);
}

// On a part whose reset takes the debug logic with it, the check after the
// AIRCR write gets no acknowledge and the host has to bring the link up again.
TEST(SimProbeTarget, ResetThatDisturbsTheDebugLogic) {
  SimProbe p;
  bringUp(p);
  p.target().setResetDisturbsDebug(true);
  Result r = run(p, transfer({{apWrite(TAR), Target::kAircr}, {apWrite(DRW), 0x05FA0004}}));
  EXPECT_EQ(r.ack, NOACK);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(p.target().resetCount(), 1u);
  EXPECT_EQ(p.target().ctrlStat(), 0u);
  bringUp(p);
  EXPECT_EQ(run(p, transfer({{apWrite(TAR), kRam}, {apRead(DRW)}})).ack, OK);
}

TEST(SimProbeBlock, WriteThenReadBack) {
  SimProbe p(ProbeModel::highSpeedBulk());
  bringUp(p);
  p.target().fill(0xA5);
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 100; ++i) words.push_back(0x01010101u * i + 0x10203040u);
  run(p, transfer({{apWrite(TAR), kRam + 0x10}}));
  Result r = parseBlock(p.process(blockWrite(apWrite(DRW), words)));
  EXPECT_EQ(r.ack, OK);
  EXPECT_EQ(r.count, 100);
  EXPECT_EQ(p.target().dump(kRam + 0xC, 4), (std::vector<uint8_t>(4, 0xA5)));
  EXPECT_EQ(p.target().dump(kRam + 0x10 + 400, 4), (std::vector<uint8_t>(4, 0xA5)));
  run(p, transfer({{apWrite(TAR), kRam + 0x10}}));
  p.resetCounters();
  r = parseBlock(p.process(blockRead(apRead(DRW), 100)));
  EXPECT_EQ(r.ack, OK);
  EXPECT_EQ(r.data, words);
  EXPECT_EQ(p.counters().transactions, 101u);  // N AP reads + the RDBUFF collection

  // A block running into a bus error: the words before it arrive; the error of
  // the third read shows at the fourth.
  p.target().addFaultRange(kRam + 0x208, 4);
  run(p, transfer({{apWrite(TAR), kRam + 0x200}}));
  r = parseBlock(p.process(blockRead(apRead(DRW), 4)));
  EXPECT_EQ(r.ack, FAULT);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.data, (std::vector<uint32_t>{0xA5A5A5A5, 0xA5A5A5A5}));
}

TEST(SimProbeTransfer, ValueMatchAndMatchMask) {
  SimProbe p;
  bringUp(p);
  p.process({kDapTransferConfigure, 0, 64, 0, 3, 0});  // 3 match retries
  Result r = run(p, transfer({{0x20, 0xF0000000},      // match mask
                              {uint8_t(dpRead(CTRLSTAT) | 0x10), 0xF0000000}}));
  EXPECT_EQ(r.ack, OK);
  EXPECT_EQ(r.count, 2);
  r = run(p, transfer({{uint8_t(dpRead(CTRLSTAT) | 0x10), 0x00000000}}));
  EXPECT_EQ(r.ack, OK | 0x10);  // mismatch
  EXPECT_EQ(r.count, 0);
}

TEST(SimProbeCommands, ExecuteCommands) {
  SimProbe p;
  bringUp(p);
  Bytes req{kDapExecuteCommands, 3, kDapInfo, 0xFE, kDapSwjClock, 0x80, 0x96, 0x98, 0x00};
  Bytes t = transfer({{dpRead(DPIDR)}});
  req.insert(req.end(), t.begin(), t.end());
  EXPECT_EQ(p.process(req), (Bytes{kDapExecuteCommands, 3, kDapInfo, 1, 1, kDapSwjClock, 0, kDapTransfer, 1,
                                   1, 0x77, 0x14, 0xA0, 0x2B}));
  EXPECT_EQ(p.swdClock(), 10000000u);
  // An unknown command stops the batch.
  EXPECT_EQ(p.process({kDapExecuteCommands, 2, 0x55, kDapInfo, 0xFE}), (Bytes{kDapExecuteCommands, 1, 0xFF}));
  EXPECT_EQ(p.process({kDapExecuteCommands, 1, kDapExecuteCommands, 0}),
            (Bytes{kDapExecuteCommands, 1, 0xFF}));
}

// Modelled time: wire cycles at the set clock plus one latency per exchange.
TEST(SimProbeCounters, WireTimeAndExchanges) {
  SimProbe p(ProbeModel::highSpeedBulk());
  bringUp(p);
  p.process({kDapSwjClock, 0x40, 0x42, 0x0F, 0x00});   // 1 MHz
  p.process({kDapTransferConfigure, 4, 64, 0, 0, 0});  // 4 idle cycles
  p.resetCounters();
  run(p, transfer({{apWrite(TAR), kRam}}));
  p.process(blockRead(apRead(DRW), 100));
  Counters c = p.counters();
  EXPECT_EQ(c.transactions, 2u + 101);  // TAR write and its RDBUFF check, the block
  EXPECT_NEAR(c.wireSeconds, 103 * 50e-6, 1e-12);
  EXPECT_EQ(c.exchanges, 2u);
  EXPECT_NEAR(c.latencySeconds, 2 * 125e-6, 1e-12);
  EXPECT_NEAR(c.additiveSeconds(), c.wireSeconds + c.latencySeconds, 1e-12);

  // Pipelined through a Link: up to packetCount requests share one latency.
  struct Case {
    ProbeModel model;
    std::vector<int> pattern;  // >0: write that many, <0: read that many
    uint64_t exchanges;
  } cases[] = {
      {ProbeModel::highSpeedBulk(), {4, -4}, 1},
      {ProbeModel::highSpeedBulk(), {6, -6}, 2},
      {ProbeModel::highSpeedBulk(), {1, -1, 1, -1}, 2},
      {ProbeModel::highSpeedBulk(), {4, -1, 1, -1, 1, -1, 1, -1, 1, -4}, 2},  // sliding window
      {ProbeModel::fullSpeedHid(), {4, -4}, 4},
  };
  for (const Case& k : cases) {
    SimProbe q(k.model);
    Link link(q);
    for (int step : k.pattern) {
      for (int i = 0; i < std::abs(step); ++i) {
        Bytes response;
        if (step > 0)
          ASSERT_TRUE(link.write({kDapInfo, 0xFF}));
        else
          ASSERT_TRUE(link.read(response));
      }
    }
    EXPECT_EQ(q.counters().exchanges, k.exchanges);
    EXPECT_EQ(link.outstanding(), 0u);
  }
}

// The timeline: a round trip takes at least one exchange latency, the wire
// work runs inside it, and requests kept in flight overlap.
TEST(SimProbeCounters, PipelinedTimeline) {
  const double L = 125e-6;
  const Bytes info{kDapInfo, 0xFF};  // no wire work
  // Waits for each batch of four.
  {
    SimProbe p(ProbeModel::highSpeedBulk());
    Link link(p);
    Bytes r;
    for (int batch = 0; batch < 3; ++batch) {
      for (int i = 0; i < 4; ++i) link.write(info);
      for (int i = 0; i < 4; ++i) link.read(r);
    }
    EXPECT_NEAR(p.counters().modelledSeconds(), 3 * L, 1e-12);
    EXPECT_NEAR(p.counters().modelledSeconds(), p.counters().additiveSeconds(), 1e-12);
  }
  // Four in flight, one more sent per response taken: a round trip per four.
  {
    SimProbe p(ProbeModel::highSpeedBulk());
    Link link(p);
    Bytes r;
    for (int i = 0; i < 4; ++i) link.write(info);
    for (int i = 4; i < 100; ++i) {
      link.read(r);
      link.write(info);
    }
    while (link.read(r)) {
    }
    EXPECT_NEAR(p.counters().modelledSeconds(), 25 * L, 1e-12);
  }
  // More queued than the probe has buffers (a host that ignores the packet
  // count, or a server that cannot tell a waiting host from one that
  // pipelines): a buffer is free only once its response has gone back, so
  // still at most four responses per round trip, one per round trip for a
  // single-buffer probe.
  for (const ProbeModel& model : {ProbeModel::highSpeedBulk(), ProbeModel::fullSpeedHid()}) {
    SCOPED_TRACE(model.name);
    SimProbe p(model);
    Link link(p);
    Bytes r;
    for (int i = 0; i < 100; ++i) link.write(info);
    while (link.read(r)) {
    }
    EXPECT_NEAR(p.counters().modelledSeconds(), 100 / model.packetCount * model.exchangeLatency, 1e-12);
    EXPECT_NEAR(p.counters().modelledSeconds(), model.boundSeconds(100, 0), 1e-12);
  }
  // One request at a time: an exchange takes the latency when its wire work
  // fits inside it, and the wire time when that is longer.
  {
    SimProbe p(ProbeModel::fullSpeedHid());
    bringUp(p);
    run(p, transfer({{apWrite(TAR), kRam}}));
    p.resetCounters();
    Link link(p);
    Bytes r;
    link.write(blockRead(apRead(DRW), 14));  // 15 transactions, 0.69 ms at 1 MHz
    link.read(r);
    EXPECT_NEAR(p.counters().modelledSeconds(), 1e-3, 1e-9);
    link.write({kDapDelay, 0xD0, 0x07});  // 2000 us of probe work
    link.read(r);
    EXPECT_NEAR(p.counters().modelledSeconds(), 1e-3 + 2e-3, 1e-9);
  }
  // Wire-bound blocks kept in flight: the wire time alone.
  {
    SimProbe p(ProbeModel::highSpeedBulk());
    bringUp(p);
    run(p, transfer({{apWrite(TAR), kRam}}));
    p.resetCounters();
    Link link(p);
    Bytes r;
    const Bytes block = blockRead(apRead(DRW), 100);  // 101 transactions, 4.646 ms at 1 MHz
    for (int i = 0; i < 4; ++i) link.write(block);
    for (int i = 4; i < 8; ++i) {
      link.read(r);
      link.write(block);
    }
    while (link.read(r)) {
    }
    Counters c = p.counters();
    EXPECT_EQ(c.faultAcks, 0u);
    EXPECT_NEAR(c.wireSeconds, 8 * 101 * 46e-6, 1e-9);
    EXPECT_NEAR(c.modelledSeconds(), c.wireSeconds, 1e-9);
    EXPECT_LT(c.modelledSeconds(), c.additiveSeconds());
  }
}

TEST(SimProbeLinkFaults, DropInTheMiddleOfABatch) {
  SimProbe p(ProbeModel::highSpeedBulk());
  Link link(p);
  p.dropAfterRequests(2);
  EXPECT_TRUE(link.write({kDapInfo, 0xFE}));
  EXPECT_TRUE(link.write({kDapInfo, 0xFF}));
  EXPECT_FALSE(link.write({kDapInfo, 0x02}));
  EXPECT_TRUE(p.connectionDropped());
  Bytes r;
  EXPECT_TRUE(link.read(r));
  EXPECT_EQ(r, (Bytes{kDapInfo, 1, 4}));
  EXPECT_TRUE(link.read(r));
  EXPECT_FALSE(link.read(r));
  EXPECT_FALSE(link.write({kDapInfo, 0xFE}));
  EXPECT_EQ(p.counters().requests, 2u);
  p.restoreConnection();
  EXPECT_TRUE(link.write({kDapInfo, 0xFE}));
  EXPECT_TRUE(link.read(r));
}

TEST(SimProbeMemoryMap, Parse) {
  std::string error;
  auto regions = parseMemoryMap("0x08000000:512K:ro,0x20000000:0x30000,0x10000000:1M:rw", &error);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].size, 512u * 1024);
  EXPECT_FALSE(regions[0].writable);
  EXPECT_EQ(regions[1].size, 0x30000u);
  EXPECT_TRUE(regions[2].writable);
  for (const char* bad : {"", "0x20000000", "0x20000000:0", "0x20000000:128K:rx", "0xFFFFF000:8K",
                          "0x20000000:1K,0x200003FF:1K", "0x20000000:65M", "zz:1K", "-1:1K"}) {
    EXPECT_TRUE(parseMemoryMap(bad, &error).empty()) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// Random requests, valid ids most of the time, on a connected probe: every
// answer stays within a packet and echoes the command or is 0xFF.
TEST(SimProbeFuzz, RandomRequestsNeverBreakThePacketRules) {
  for (const ProbeModel& model : {ProbeModel::fullSpeedHid(), ProbeModel::highSpeedBulk()}) {
    SimProbe p(model);
    bringUp(p);
    p.process({kDapTransferConfigure, 0, 2, 0, 2, 0});
    std::mt19937 rng(1234);
    const uint8_t ids[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x05, 0x05, 0x06, 0x06,
                           0x07, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12, 0x13, 0x7F, 0x7F};
    for (int i = 0; i < 20000; ++i) {
      size_t length = rng() % (model.packetSize + 8);
      Bytes req(length);
      for (auto& b : req) b = uint8_t(rng());
      if (length > 0 && rng() % 8) req[0] = ids[rng() % sizeof ids];
      if (length > 5 && req[0] == kDapTransferConfigure) req[3] = req[5] = 0;  // keep retries short
      Bytes resp = p.process(req);
      ASSERT_LE(resp.size(), model.packetSize);
      if (length == 0 || length > model.packetSize) {
        ASSERT_EQ(resp, Bytes{0xFF});
      } else if (req[0] == kDapTransferAbort) {
        ASSERT_TRUE(resp.empty());
      } else {
        ASSERT_FALSE(resp.empty());
        ASSERT_TRUE(resp[0] == req[0] || resp == Bytes{0xFF});
      }
      if (i % 1000 == 0) bringUp(p);  // keep the target reachable
    }
  }
}


// A core paced to real time that falls behind: the product string the tool
// lists carries the share kept while it is behind, and the log speaks when it
// falls behind, every tenth report while it stays behind, and when it is back.
TEST(PaceReport, TheProbeNameAndTheLogTellWhenTheCoreFallsBehind) {
  ProbeIdentity identity;
  PaceReport report(identity, 8);
  struct Step {
    double kept;
    std::string product, log;
  };
  const std::string name = identity.product;
  std::vector<Step> steps = {
      {1.0, name, ""},
      {0.62, name + " (core at 0.62 of real time)", "emulated core: behind real time, keeping 0.62 of 8 MHz"}};
  for (int i = 0; i < 9; ++i) steps.push_back({0.6, name + " (core at 0.60 of real time)", ""});
  steps.push_back({0.5, name + " (core at 0.50 of real time)", "emulated core: behind real time, keeping 0.50 of 8 MHz"});
  steps.push_back({0.97, name, "emulated core: keeping real time again at 8 MHz"});
  steps.push_back({1.0, name, ""});
  for (size_t i = 0; i < steps.size(); ++i) {
    const PaceReport::Update update = report.update(steps[i].kept);
    EXPECT_EQ(update.identity.product, steps[i].product) << i;
    EXPECT_EQ(update.identity.serial, identity.serial) << i;
    EXPECT_EQ(update.log, steps[i].log) << i;
  }
}

}  // namespace
}  // namespace tarnvel::dapsim
