// Raw CMSIS-DAP request builders and a bring-up helper for the simulator tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dapsim/SimProbe.h"

namespace tarnvel::dapsim::test {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t get32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}

// Transfer request bytes: DP/AP register, read or write.
constexpr uint8_t dpRead(uint8_t a) {
  return uint8_t(kRnW | a);
}
constexpr uint8_t dpWrite(uint8_t a) {
  return a;
}
constexpr uint8_t apRead(uint8_t a) {
  return uint8_t(kAPnDP | kRnW | a);
}
constexpr uint8_t apWrite(uint8_t a) {
  return uint8_t(kAPnDP | a);
}
// Registers by address.
constexpr uint8_t DPIDR = 0x0, ABORT = 0x0, CTRLSTAT = 0x4, SELECT = 0x8, RDBUFF = 0xC;
constexpr uint8_t CSW = 0x0, TAR = 0x4, DRW = 0xC;

struct Op {
  uint8_t request;
  uint32_t value = 0;  // written for writes and value-match reads
};

inline Bytes transfer(std::initializer_list<Op> ops) {
  Bytes b{kDapTransfer, 0, uint8_t(ops.size())};
  for (const Op& op : ops) {
    b.push_back(op.request);
    if (!(op.request & kRnW) || (op.request & 0x10)) put32(b, op.value);
  }
  return b;
}

inline Bytes blockRead(uint8_t request, uint16_t count) {
  return {kDapTransferBlock, 0, uint8_t(count), uint8_t(count >> 8), request};
}

inline Bytes blockWrite(uint8_t request, const std::vector<uint32_t>& words) {
  Bytes b{kDapTransferBlock, 0, uint8_t(words.size()), uint8_t(words.size() >> 8), request};
  for (uint32_t w : words) put32(b, w);
  return b;
}

// 56 ones, 0xE79E LSB first, 56 ones, 8 zeros: the line reset and JTAG-to-SWD switch.
inline Bytes swjSwitchToSwd() {
  return {kDapSwjSequence,
          136,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0x9E,
          0xE7,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0x00};
}

// Transfer response: count, ack, then data words.
struct Result {
  uint8_t count = 0, ack = 0;
  std::vector<uint32_t> data;
};

inline Result parseTransfer(const Bytes& r) {
  Result out;
  EXPECT_GE(r.size(), 3u);
  if (r.size() < 3) return out;
  EXPECT_EQ(r[0], kDapTransfer);
  out.count = r[1];
  out.ack = r[2];
  EXPECT_EQ((r.size() - 3) % 4, 0u);
  for (size_t i = 3; i + 4 <= r.size(); i += 4) out.data.push_back(get32(r, i));
  return out;
}

inline Result parseBlock(const Bytes& r) {
  Result out;
  EXPECT_GE(r.size(), 4u);
  if (r.size() < 4) return out;
  EXPECT_EQ(r[0], kDapTransferBlock);
  out.count = uint8_t(r[1] | r[2] << 8);
  out.ack = r[3];
  for (size_t i = 4; i + 4 <= r.size(); i += 4) out.data.push_back(get32(r, i));
  return out;
}

inline Result run(SimProbe& p, const Bytes& request) {
  return parseTransfer(p.process(request));
}

// What a host does before memory access: connect, clock, switch to SWD, read
// DPIDR, clear sticky flags, select AP 0 bank 0, power up and wait for the ACKs,
// CSW word size with auto-increment.
inline void bringUp(SimProbe& p, uint32_t csw = 0x23000052) {
  ASSERT_EQ(p.process({kDapConnect, 1}), (Bytes{kDapConnect, 1}));
  ASSERT_EQ(p.process({kDapTransferConfigure, 0, 64, 0, 0, 0}), (Bytes{kDapTransferConfigure, 0}));
  ASSERT_EQ(p.process(swjSwitchToSwd()), (Bytes{kDapSwjSequence, 0}));
  Result r = run(p, transfer({{dpRead(DPIDR)},
                              {dpWrite(ABORT), 0x1E},
                              {dpWrite(SELECT), 0},
                              {dpWrite(CTRLSTAT), 0x50000000},
                              {dpRead(CTRLSTAT)},
                              {dpRead(CTRLSTAT)},
                              {apWrite(CSW), csw}}));
  ASSERT_EQ(r.ack, 1);
  ASSERT_EQ(r.count, 7);
  ASSERT_EQ(r.data.size(), 3u);
  ASSERT_EQ(r.data[2] & 0xA0000000u, 0xA0000000u);
}

}  // namespace tarnvel::dapsim::test
