// The debug-port layer's packing and pipelining, against a scripted probe.
#include "dap/DebugPort.h"

#include <gtest/gtest.h>

#include "FakeTransport.h"

using namespace tarnvel;

using tarnvel::dap::Bytes;
using tarnvel::dap::test::FakeTransport;
using tarnvel::dap::test::HealthyProbe;

namespace {

struct Rig {
  explicit Rig(HealthyProbe probe) {
    auto t = std::make_unique<FakeTransport>([p = probe](const Bytes& r) mutable { return p(r); });
    fake = t.get();
    link = std::make_unique<dap::DapLink>(std::move(t));
    link->open();
    fake->requests.clear();
  }
  FakeTransport* fake;
  std::unique_ptr<dap::DapLink> link;
};

size_t countSelectWrites(const std::vector<Bytes>& requests) {
  size_t n = 0;
  for (const Bytes& r : requests) {
    if (r[0] != dap::cmd::kTransfer) continue;
    for (size_t at = 3; at < r.size();) {
      const uint8_t req = r[at++];
      if (!(req & dap::cmd::kRnW)) {
        if ((req & 0x0D) == dap::dpreg::kSelect) ++n;
        at += 4;
      }
    }
  }
  return n;
}

}  // namespace

TEST(DebugPortPacking, ManyReadsFillPacketsAndArriveInOrder) {
  struct Case {
    uint16_t packetSize;
    uint8_t packetCount;
  } cases[] = {{64, 1}, {512, 4}, {1024, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packetSize);
    Rig rig(HealthyProbe{c.packetSize, c.packetCount});
    dap::DebugPort dp(*rig.link);
    dap::Batch batch;
    const size_t reads = 300;
    for (size_t i = 0; i < reads; ++i) batch.readAP(dap::apAddress(0, 0x0C));
    const std::vector<uint32_t> values = dp.run(batch);
    ASSERT_EQ(values.size(), reads);
    for (size_t i = 0; i < reads; ++i) ASSERT_EQ(values[i], i + 1);
    // Every request and its response fit one packet, and packets are full:
    // no more than one packet beyond the minimum.
    const size_t perPacket = std::min<size_t>(255, (c.packetSize - 3) / 4);
    EXPECT_LE(rig.fake->requests.size(), (reads + perPacket - 1) / perPacket + 1);
    for (const Bytes& r : rig.fake->requests) EXPECT_LE(r.size(), c.packetSize);
    EXPECT_EQ(rig.fake->maxOutstanding, std::min<size_t>(c.packetCount, rig.fake->requests.size()));
  }
}

// Long read runs pack into DAP_Transfer packets together with the TAR writes
// between them; long write runs go out as DAP_TransferBlock.
TEST(DebugPortPacking, RepeatedRunsUseFullPackets) {
  Rig rig(HealthyProbe{64, 4});
  dap::DebugPort dp(*rig.link);
  dap::Batch batch;
  for (int k = 0; k < 4; ++k) {
    batch.writeAP(dap::apAddress(0, 0x04), 0x20000000 + 0x400 * k);
    batch.readAPRepeated(dap::apAddress(0, 0x0C), 25);
  }
  std::vector<uint32_t> words(40, 0xAB);
  batch.writeAPRepeated(dap::apAddress(0, 0x0C), words.data(), words.size());
  EXPECT_EQ(dp.run(batch).size(), 100u);
  size_t readPackets = 0, writtenWords = 0;
  for (const Bytes& r : rig.fake->requests) {
    ASSERT_LE(r.size(), 64u);
    if (r[0] == dap::cmd::kTransfer) ++readPackets;
    if (r[0] == dap::cmd::kTransferBlock) {
      EXPECT_FALSE(r[4] & dap::cmd::kRnW);
      EXPECT_EQ(r.size(), 5 + 4 * size_t(r[2] | r[3] << 8));
      writtenWords += r[2] | r[3] << 8;
    }
  }
  EXPECT_EQ(readPackets, 7u);  // 100 values at 15 per packet
  EXPECT_EQ(writtenWords, 40u);
}

TEST(DebugPortPacking, SelectIsWrittenOnlyOnChange) {
  Rig rig(HealthyProbe{64, 1});
  dap::DebugPort dp(*rig.link);
  dp.readAP(dap::apAddress(0, 0x00));
  dp.readAP(dap::apAddress(0, 0x0C));
  EXPECT_EQ(countSelectWrites(rig.fake->requests), 1u);
  dp.readAP(dap::apAddress(0, 0xFC));  // bank 0xF
  dp.readAP(dap::apAddress(0, 0xF4));
  EXPECT_EQ(countSelectWrites(rig.fake->requests), 2u);
  dp.dropCaches();
  dp.readAP(dap::apAddress(0, 0xF4));
  EXPECT_EQ(countSelectWrites(rig.fake->requests), 3u);
}

// A failure in the second of several pipelined packets: the packets already
// in flight are still read (the stream stays in step), nothing more is sent,
// the caches are dropped and the next batch works.
TEST(DebugPortPipeline, FailureStopsSendingAndKeepsTheStreamInStep) {
  HealthyProbe healthy{64, 4};
  int transfers = 0;
  auto t = std::make_unique<FakeTransport>([&](const Bytes& r) {
    if (r[0] == dap::cmd::kTransfer && ++transfers == 2) return Bytes{r[0], 0, dap::cmd::kAckFault};
    return healthy(r);
  });
  FakeTransport* fake = t.get();
  dap::DapLink link(std::move(t));
  link.open();
  dap::DebugPort dp(link);
  dp.readAP(dap::apAddress(0, 0x0C));  // SELECT now cached
  fake->requests.clear();
  transfers = 0;

  dap::Batch batch;
  for (int i = 0; i < 150; ++i) batch.readAP(dap::apAddress(0, 0x0C));  // 10 packets of 15
  try {
    dp.run(batch);
    FAIL() << "no error";
  } catch (const dap::Error& e) {
    EXPECT_EQ(e.kind(), dap::ErrorKind::Fault);
  }
  // Four in flight; the first answer made room for a fifth, the second
  // answer failed: nothing more of the ten, then the ABORT of the recovery.
  ASSERT_EQ(fake->requests.size(), 6u);
  EXPECT_EQ(fake->requests[5], (Bytes{dap::cmd::kWriteAbort, 0, 0x1E, 0, 0, 0}));
  fake->requests.clear();
  const uint32_t value = dp.readAP(dap::apAddress(0, 0x0C));
  EXPECT_EQ(value, healthy.next - 1);
  EXPECT_EQ(countSelectWrites(fake->requests), 1u);

  // A FAULT on a plain register access is not a memory fault.
  transfers = 1;
  try {
    dp.readAP(dap::apAddress(0, 0x0C));
    ADD_FAILURE() << "no error";
  } catch (const dap::Error& e) {
    EXPECT_EQ(e.kind(), dap::ErrorKind::Other);
    EXPECT_EQ(dap::failureText(e).find("Memory transfer fault"), std::string::npos);
  }
}

// Malformed answers are errors; answers that no longer match their requests
// end the link (a later answer could be mistaken for another request's).
TEST(DebugPortPipeline, MalformedResponsesBecomeErrors) {
  struct Case {
    Bytes response;
    dap::ErrorKind kind;
    bool linkOpen;
  } cases[] = {
      {{0x05}, dap::ErrorKind::Other, true},         {{0x05, 1}, dap::ErrorKind::Other, true},
      {{0x05, 200, 1}, dap::ErrorKind::Other, true}, {{0xFF}, dap::ErrorKind::Other, true},
      {{}, dap::ErrorKind::Transport, false},        {{0x06, 1, 0, 1}, dap::ErrorKind::Transport, false},
  };
  for (const Case& c : cases) {
    HealthyProbe healthy{64, 1};
    dap::DapLink link(std::make_unique<FakeTransport>(
        [&](const Bytes& r) { return r[0] == dap::cmd::kTransfer ? c.response : healthy(r); }));
    link.open();
    dap::DebugPort dp(link);
    try {
      dp.readAP(dap::apAddress(0, 0x0C));
      ADD_FAILURE() << "no error";
    } catch (const dap::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
    EXPECT_EQ(link.isOpen(), c.linkOpen);
  }
}

// Packet size and count come from the probe: nonsense is refused or bounded.
TEST(DapLinkOpen, ProbeParametersAreBounded) {
  EXPECT_THROW(Rig(HealthyProbe{4, 1}), dap::Error);
  Rig big(HealthyProbe{60000, 200});
  EXPECT_EQ(big.link->packetSize(), 4096u);
  EXPECT_EQ(big.link->packetCount(), 64u);
}
