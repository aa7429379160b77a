// Byte-level tests of framing, command encoding/decoding and failure texts.
#include <gtest/gtest.h>

#include "dap/Commands.h"
#include "dap/Framing.h"
#include "dap/Probe.h"
#include "dap/TcpTransport.h"
#include "FakeTransport.h"

using namespace tarnvel;

using tarnvel::dap::Bytes;
using tarnvel::dap::Error;
using tarnvel::dap::ErrorKind;
namespace cmd = tarnvel::dap::cmd;
namespace framing = tarnvel::dap::framing;

// Report id 0 plus the packet padded to 64 bytes gives 65; a 64-byte packet still fits, and a
// 65-byte one gives an empty report.
TEST(Framing, HidReportCarriesReportIdZeroAndPadsToReportSize) {
  const Bytes report = framing::hidOutputReport({0x00, 0xFF}, 64);
  ASSERT_EQ(report.size(), 65u);
  EXPECT_EQ(report[0], 0);  // report id
  EXPECT_EQ(report[1], 0x00);
  EXPECT_EQ(report[2], 0xFF);
  for (size_t i = 3; i < report.size(); ++i) ASSERT_EQ(report[i], 0) << i;
  EXPECT_EQ(framing::hidOutputReport(Bytes(64, 1), 64).size(), 65u);
  EXPECT_TRUE(framing::hidOutputReport(Bytes(65, 1), 64).empty());
}

TEST(Framing, BulkZeroLengthPacketOnlyOnExactMultiples) {
  struct Case {
    size_t length, endpoint;
    bool zlp;
  } cases[] = {{63, 64, false},  {64, 64, true},    {128, 64, true}, {130, 64, false},
               {512, 512, true}, {511, 512, false}, {0, 64, false},  {64, 0, false}};
  // A zero-length packet is needed only when a non-empty length is an exact multiple of the
  // endpoint size: 128/64 needs one, 130/64 does not, and a zero length or zero endpoint never
  // does.
  for (const Case& c : cases) {
    EXPECT_EQ(framing::bulkNeedsZeroLengthPacket(c.length, c.endpoint), c.zlp)
        << c.length << "/" << c.endpoint;
  }
}

TEST(Framing, TcpHeaderRoundTripAndRejections) {
  const Bytes frame = framing::tcpFrame({0x05, 0x00, 0x01, 0x02}, framing::kTcpRequest);
  // An 8-byte header ('D','A','P',0, then the length 4 as a little-endian 16-bit value, the type
  // byte and a zero reserved byte) comes before the payload.
  EXPECT_EQ(frame, (Bytes{'D', 'A', 'P', 0, 4, 0, 1, 0, 0x05, 0x00, 0x01, 0x02}));
  auto header = framing::parseTcpHeader(frame.data(), frame.size());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->length, 4);
  EXPECT_EQ(header->type, framing::kTcpRequest);

  // 300 is above 255, so the round trip checks the length's high byte as well.
  const Bytes big = framing::tcpFrame(Bytes(300, 7), framing::kTcpResponse);
  header = framing::parseTcpHeader(big.data(), big.size());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->length, 300);

  // Each bad header differs from a good one in a single field or in its length.
  const Bytes bad[] = {
      {'D', 'A', 'X', 0, 4, 0, 2, 0},  // signature
      {'D', 'A', 'P', 0, 4, 0, 3, 0},  // type
      {'D', 'A', 'P', 0, 4, 0, 2, 1},  // reserved byte
      {'D', 'A', 'P', 0, 4, 0, 2},     // short
  };
  for (const Bytes& b : bad) EXPECT_FALSE(framing::parseTcpHeader(b.data(), b.size()));
}

TEST(Commands, EncodingsMatchTheProtocol) {
  // The bit count 136 is 56 ones, the 16-bit switch sequence, 56 more ones and 8 zero bits.
  EXPECT_EQ(cmd::SwjSequence::jtagToSwd().encode(),
            (Bytes{0x12, 136, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9E, 0xE7, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ((cmd::SwjSequence{256, Bytes(32, 0xFF)}.encode().at(1)), 0);  // 0 means 256 bits
  cmd::Transfer t;
  t.ops = {{cmd::kAPnDP | 0x04, 0x20000000}, {cmd::kAPnDP | cmd::kRnW | 0x0C}};
  // Request 0x05 writes TAR (APnDP with A = 0x04) followed by its value in little-endian order;
  // 0x0F reads DRW. The response size 7 is the 3-byte header plus one read value.
  EXPECT_EQ(t.encode(), (Bytes{0x05, 0, 2, 0x05, 0x00, 0x00, 0x00, 0x20, 0x0F}));
  EXPECT_EQ(t.responseSize(), 7u);
  cmd::TransferBlock b{0, 2, cmd::kAPnDP | 0x0C, {0x11223344, 0x55667788}};
  // The block count is a little-endian 16-bit value (2, 0), followed by the request byte and the
  // words in little-endian order.
  EXPECT_EQ(b.encode(), (Bytes{0x06, 0, 2, 0, 0x0D, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
  // 1000000 is 0x000F4240, sent in little-endian order.
  EXPECT_EQ((cmd::SwjClock{1000000}.encode()), (Bytes{0x11, 0x40, 0x42, 0x0F, 0x00}));
  EXPECT_EQ((cmd::SwjPins{0, 0x80, 100000}.encode()), (Bytes{0x10, 0, 0x80, 0xA0, 0x86, 0x01, 0x00}));
  // A wait retry of 256 needs both bytes of its 16-bit field (0x00, 0x01).
  EXPECT_EQ((cmd::TransferConfigure{0, 256, 0}.encode()), (Bytes{0x04, 0, 0x00, 0x01, 0, 0}));
}

TEST(Commands, InfoDecodesStringsNumbersAndMissingItems) {
  EXPECT_EQ(cmd::Info::decodeString({0, 10, 'C', 'M', 'S', 'I', 'S', '-', 'D', 'A', 'P', 0}), "CMSIS-DAP");
  // The length byte 0 means the item is not available, so the given default 64 is returned.
  EXPECT_EQ(cmd::Info::decodeNumber({0, 2, 0x00, 0x02}, 64), 512u);
  EXPECT_EQ(cmd::Info::decodeNumber({0, 0}, 64), 64u);
  EXPECT_THROW(cmd::Info::decode({0, 5, 'a'}), Error);  // length byte beyond the data
}

// A numeric answer whose length does not fit the asked item belongs to another
// question (the stream is shifted): out of step, not a value.
TEST(Commands, InfoNumberOfAnotherItemIsOutOfStep) {
  using cmd::Info;
  // Each item has its own number width: packet size takes 2 bytes, packet count 1, and
  // capabilities accept 1 or 2. A length of 0 still falls back to the default.
  EXPECT_EQ(Info::decodeNumber({0, 2, 0x00, 0x02}, 64, Info::kPacketSize), 512u);
  EXPECT_EQ(Info::decodeNumber({0, 1, 4}, 1, Info::kPacketCount), 4u);
  EXPECT_EQ(Info::decodeNumber({0, 2, 0x13, 0x00}, 1, Info::kCapabilities), 0x13u);
  EXPECT_EQ(Info::decodeNumber({0, 0}, 64, Info::kPacketSize), 64u);  // not available
  EXPECT_THROW(Info::decodeNumber({0, 1, 4}, 64, Info::kPacketSize), dap::OutOfStep);
  EXPECT_THROW(Info::decodeNumber({0, 2, 0x00, 0x02}, 1, Info::kPacketCount), dap::OutOfStep);
  EXPECT_THROW(Info::decodeNumber({0, 4, 1, 2, 3, 4}, 1, Info::kCapabilities), dap::OutOfStep);
}

// Transfer responses from a two-op request: TAR write, DRW read, DRW read.
// An answer out of step with the questions while a probe opens (one a host
// left behind and the transport did not read away) costs one more try; a probe
// that stays out of step fails after that one retry.
TEST(ProbeOpen, AnswerOutOfStepResynchronisesOnce) {
  for (int stale : {1, 100}) {
    SCOPED_TRACE(stale);
    // The count of stale answers is shared through a shared_ptr, so a transport made again on the
    // retry keeps using up the same count.
    auto left = std::make_shared<int>(stale);
    auto sizeQuestions = std::make_shared<int>(0);
    dap::Probe probe("Fake CMSIS-DAP", "fake", [left, sizeQuestions] {
      return std::make_unique<tarnvel::dap::test::FakeTransport>([left, sizeQuestions](const Bytes& r) -> Bytes {
        if (r[0] == cmd::kInfo && r[1] == cmd::Info::kPacketSize) ++*sizeQuestions;
        // Each stale answer has a DAP_TransferBlock shape, so it matches no Info question the
        // opening asks.
        if ((*left)-- > 0) return {cmd::kTransferBlock, 1, 0, 1, 0x11, 0x22, 0x33, 0x44};
        return tarnvel::dap::test::HealthyProbe{}(r);
      });
    });
    // A single stale answer is spent on the first packet-size question and the one retry succeeds;
    // 100 stale answers outlast that retry.
    if (stale == 1) {
      probe.open();
      EXPECT_TRUE(probe.isOpen());
    } else {
      try {
        probe.open();
        ADD_FAILURE() << "opened";
      } catch (const dap::OutOfStep& e) {
        EXPECT_EQ(dap::failureText(e), "read error");
      }
    }
    // Either way the packet-size question is asked exactly twice: once at first and once after
    // resynchronising.
    EXPECT_EQ(*sizeQuestions, 2);
  }
}

TEST(Commands, TransferDecodeChecksEveryCountAndLength) {
  cmd::Transfer t;
  // One write and two reads, so a full OK response is the 3-byte header plus two 4-byte values, 11
  // bytes in all.
  t.ops = {
      {cmd::kAPnDP | 0x04, 0x20000000}, {cmd::kAPnDP | cmd::kRnW | 0x0C}, {cmd::kAPnDP | cmd::kRnW | 0x0C}};
  struct Case {
    const char* what;
    Bytes response;
    bool throws;
    size_t data;
  } cases[] = {
      {"ok", {5, 3, 1, 1, 0, 0, 0, 2, 0, 0, 0}, false, 2},
      {"ok with trailing padding", {5, 3, 1, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, false, 2},
      {"wrong id", {6, 3, 1, 1, 0, 0, 0, 2, 0, 0, 0}, true, 0},
      {"unknown command", {0xFF}, true, 0},
      {"header only", {5, 3}, true, 0},
      {"ok but data short", {5, 3, 1, 1, 0, 0, 0, 2, 0}, true, 0},
      {"ok but transfers missing", {5, 2, 1, 1, 0, 0, 0}, true, 0},
      {"count above request", {5, 4, 1, 1, 0, 0, 0, 2, 0, 0, 0}, true, 0},
      // FAULT on the third op: the count includes the second, whose posted
      // value never arrived; no data may be invented from it.
      {"fault, data-less count", {5, 2, 4}, false, 0},
      {"fault, one value present", {5, 3, 4, 9, 0, 0, 0}, false, 1},
      {"no ack", {5, 0, 7}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.throws) {
      EXPECT_THROW(t.decode(c.response), Error);
      continue;
    }
    const cmd::TransferResult r = t.decode(c.response);
    // After a FAULT (ack 4) or no ACK (7) the decode does not throw, and it keeps only the 4-byte
    // values actually present.
    EXPECT_EQ(r.data.size(), c.data);
  }
}

TEST(Commands, TransferBlockDecodeChecksCountsAndLength) {
  cmd::TransferBlock read{0, 3, cmd::kAPnDP | cmd::kRnW | 0x0C, {}};
  // The block response header is 4 bytes: id, the count as 16 bits and the ack, then 4 bytes per
  // word.
  EXPECT_EQ(read.decode({6, 3, 0, 1, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}).data,
            (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_THROW(read.decode({6, 3, 0, 1, 1, 0, 0, 0}), Error);  // data short
  EXPECT_THROW(read.decode({6, 4, 0, 1}), Error);              // count above request
  EXPECT_THROW(read.decode({6, 3, 0}), Error);                 // header short
  // After a FAULT only the words really present count, whatever the count says.
  EXPECT_EQ(read.decode({6, 2, 0, 4}).data.size(), 0u);
  EXPECT_EQ(read.decode({6, 3, 0, 4, 9, 0, 0, 0}).data, (std::vector<uint32_t>{9}));
  cmd::TransferBlock write{0, 2, cmd::kAPnDP | 0x0C, {1, 2}};
  // For a write, an OK ack with a count below the request's throws, because the count must match
  // the words sent.
  EXPECT_THROW(write.decode({6, 1, 0, 1}), Error);
  EXPECT_EQ(write.decode({6, 2, 0, 1}).executed, 2u);
}

TEST(Commands, StatusCommandsRejectErrorStatus) {
  // Status 0 is accepted, 0xFF is refused and a missing status byte is refused; a wrong command id
  // gives ErrorKind::Other naming the command.
  EXPECT_NO_THROW(cmd::SwjClock::decode({0x11, 0}));
  EXPECT_THROW(cmd::SwjClock::decode({0x11, 0xFF}), Error);
  EXPECT_THROW(cmd::SwjClock::decode({0x11}), Error);
  try {
    cmd::SwjClock::decode({0xFF});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Other);
    EXPECT_NE(std::string(e.what()).find("DAP_SWJ_Clock"), std::string::npos) << e.what();
  }
}

// Every transport error reads "read error". A fault's range ends at address + length - 1, so
// 0x20000000 with 64 gives 0x2000003F, and 0xFFFFFFFC with 4 ends at 0xFFFFFFFF without wrapping.
TEST(Failure, TextsTheWorkerThreadsCompare) {
  struct Case {
    Error error;
    std::string text;
  } cases[] = {
      {Error(ErrorKind::Transport, "TCP 127.0.0.1:4441: connection closed"), "read error"},
      {Error(ErrorKind::NoAck, "DAP_Transfer: no ACK"), "No ACK received"},
      {Error(ErrorKind::Fault, "DAP_Transfer: FAULT", 0x20000000, 64),
       "Memory transfer fault @ 0x20000000-0x2000003F"},
      {Error(ErrorKind::Fault, "x", 0xFFFFFFFC, 4), "Memory transfer fault @ 0xFFFFFFFC-0xFFFFFFFF"},
      {Error(ErrorKind::Other, "Debug power-up not acknowledged"), "Debug power-up not acknowledged"},
  };
  for (const Case& c : cases) EXPECT_EQ(dap::failureText(c.error), c.text);
}

// A missing port defaults to 4441, and an IPv6 host needs brackets. Port 0, ports above 65535,
// non-digits, an empty host, an unclosed bracket and overflowing digits are all refused.
TEST(ProbeSetting, HostPortEntries) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:4441", true, "127.0.0.1", 4441},
      {"probe.local", true, "probe.local", 4441},
      {"[::1]:5000", true, "::1", 5000},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:12x", false, "", 0},
      {":4441", false, "", 0},
      {"::1:80", false, "", 0},
      {"[::1", false, "", 0},
      {"host:99999999999999999999", false, "", 0},
  };
  for (const Case& c : cases) {
    dap::HostPort hp;
    EXPECT_EQ(dap::parseHostPort(c.text, hp), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(hp.host, c.host);
      EXPECT_EQ(hp.port, c.port);
    }
  }
  // Spaces around each entry are trimmed and empty entries are dropped, so an empty setting gives
  // no entries.
  EXPECT_EQ(dap::splitProbeSetting(" a:1, ,b:2 ,,"), (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_TRUE(dap::splitProbeSetting("").empty());
}

TEST(ProbeSetting, UnreachableNetworkProbeIsLeftOut) {
  // Port 1 on loopback: nothing listens there.
  EXPECT_EQ(dap::queryNetworkProbe("127.0.0.1:1", std::chrono::milliseconds(200)), nullptr);
  EXPECT_EQ(dap::queryNetworkProbe("not a host:x"), nullptr);
}
