// CMSIS-DAP commands, one small struct each: encode() builds the request,
// decode() checks a response (echoed id, lengths, counts) and extracts its
// fields. decode() never reads past the response and throws dap::Error
// (kind Other, text naming the command) on anything malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dap/TargetMemory.h"

namespace tarnvel::dap {

using Bytes = std::vector<uint8_t>;

namespace cmd {

enum Id : uint8_t {
  kInfo = 0x00,
  kHostStatus = 0x01,
  kConnect = 0x02,
  kDisconnect = 0x03,
  kTransferConfigure = 0x04,
  kTransfer = 0x05,
  kTransferBlock = 0x06,
  kTransferAbort = 0x07,
  kWriteAbort = 0x08,
  kDelay = 0x09,
  kResetTarget = 0x0A,
  kSwjPins = 0x10,
  kSwjClock = 0x11,
  kSwjSequence = 0x12,
  kSwdConfigure = 0x13,
};

const char* name(uint8_t id);

constexpr uint8_t kStatusOk = 0x00;

// Transfer request byte bits.
constexpr uint8_t kAPnDP = 0x01;
constexpr uint8_t kRnW = 0x02;
constexpr uint8_t kA2 = 0x04;
constexpr uint8_t kA3 = 0x08;
constexpr uint8_t kMatchValue = 0x10;
constexpr uint8_t kMatchMask = 0x20;

// Transfer response byte: ACK in bits 2:0.
constexpr uint8_t kAckOk = 1;
constexpr uint8_t kAckWait = 2;
constexpr uint8_t kAckFault = 4;
constexpr uint8_t kAckNone = 7;
constexpr uint8_t kProtocolError = 0x08;
constexpr uint8_t kValueMismatch = 0x10;

// Throws unless `response` echoes `id` and holds at least `minLength` bytes.
void expectHeader(const Bytes& response, uint8_t id, size_t minLength);
// Commands answered by a single status byte.
void expectStatusOk(const Bytes& response, uint8_t id);

struct Info {
  enum Item : uint8_t {
    kVendor = 0x01,
    kProduct = 0x02,
    kSerial = 0x03,
    kProtocolVersion = 0x04,
    kFirmwareVersion = 0x09,
    kCapabilities = 0xF0,
    kPacketCount = 0xFE,
    kPacketSize = 0xFF,
  };
  uint8_t item;
  Bytes encode() const { return {kInfo, item}; }
  // The raw info bytes (empty when the probe does not have the item).
  static Bytes decode(const Bytes& response);
  static std::string decodeString(const Bytes& response);
  // Numeric items (capabilities u8 or u16, packet count u8, packet size u16);
  // `fallback` when the probe does not have the item.
  static uint32_t decodeNumber(const Bytes& response, uint32_t fallback);
  // The same for the asked `item`, whose answer must have that item's length:
  // an answer of another length belongs to another question (OutOfStep).
  static uint32_t decodeNumber(const Bytes& response, uint32_t fallback, Item item);
};

struct HostStatus {
  uint8_t type, status;
  Bytes encode() const { return {kHostStatus, type, status}; }
  static void decode(const Bytes& r) { expectStatusOk(r, kHostStatus); }
};

struct Connect {
  enum Port : uint8_t { kDefault = 0, kSwd = 1, kJtag = 2 };
  uint8_t port = kSwd;
  Bytes encode() const { return {kConnect, port}; }
  // The port actually connected (0: failed).
  static uint8_t decode(const Bytes& response);
};

struct Disconnect {
  Bytes encode() const { return {kDisconnect}; }
  static void decode(const Bytes& r) { expectStatusOk(r, kDisconnect); }
};

struct TransferConfigure {
  uint8_t idleCycles = 0;
  uint16_t waitRetries = 128;
  uint16_t matchRetries = 0;
  Bytes encode() const;
  static void decode(const Bytes& r) { expectStatusOk(r, kTransferConfigure); }
};

// One entry of DAP_Transfer: the request byte and, for writes, the value.
struct TransferOp {
  uint8_t request;
  uint32_t value = 0;
  bool isRead() const { return (request & kRnW) != 0; }
  // Bytes this op adds to the request and to the response.
  size_t requestBytes() const { return (!isRead() || (request & kMatchValue)) ? 5 : 1; }
  size_t responseBytes() const { return (isRead() && !(request & kMatchValue)) ? 4 : 0; }
};

struct TransferResult {
  size_t executed = 0;         // transfers the probe reports as executed
  uint8_t response = 0;        // last response byte (ACK, protocol error, mismatch)
  std::vector<uint32_t> data;  // read values; complete only when ok()
  uint8_t ack() const { return response & 7; }
  bool ok() const { return response == kAckOk; }
};

struct Transfer {
  uint8_t dapIndex = 0;
  std::vector<TransferOp> ops;  // 1..255
  Bytes encode() const;
  size_t responseSize() const;
  // On a non-OK status the data are not trusted: only whole words present
  // in the response are kept, never more than the reads before the failure.
  TransferResult decode(const Bytes& response) const;
};

struct TransferBlock {
  uint8_t dapIndex = 0;
  uint16_t count = 0;
  uint8_t request = 0;
  std::vector<uint32_t> writeData;  // `count` words for a write
  Bytes encode() const;
  size_t responseSize() const { return 4 + ((request & kRnW) ? 4u * count : 0u); }
  TransferResult decode(const Bytes& response) const;
};

struct WriteAbort {
  uint8_t dapIndex = 0;
  uint32_t value;
  Bytes encode() const;
  static void decode(const Bytes& r) { expectStatusOk(r, kWriteAbort); }
};

struct Delay {
  uint16_t microseconds;
  Bytes encode() const { return {kDelay, uint8_t(microseconds), uint8_t(microseconds >> 8)}; }
  static void decode(const Bytes& r) { expectStatusOk(r, kDelay); }
};

struct ResetTarget {
  Bytes encode() const { return {kResetTarget}; }
  // True when the probe has a device-specific reset and ran it.
  static bool decode(const Bytes& response);
};

struct SwjPins {
  static constexpr uint8_t kSwclk = 0x01, kSwdio = 0x02, kNReset = 0x80;
  uint8_t output, select;
  uint32_t waitMicroseconds = 0;
  Bytes encode() const;
  // The pin input levels.
  static uint8_t decode(const Bytes& response);
};

struct SwjClock {
  uint32_t hz;
  Bytes encode() const;
  static void decode(const Bytes& r) { expectStatusOk(r, kSwjClock); }
};

struct SwjSequence {
  uint16_t bitCount;  // 1..256
  Bytes bits;         // LSB first
  Bytes encode() const;
  static void decode(const Bytes& r) { expectStatusOk(r, kSwjSequence); }
  // Line reset, JTAG-to-SWD switch, line reset, idle: 56 ones, 0xE79E, 56 ones, 8 zeros.
  static SwjSequence jtagToSwd();
};

struct SwdConfigure {
  uint8_t config = 0;  // turnaround 1 cycle, no data phase on WAIT/FAULT
  Bytes encode() const { return {kSwdConfigure, config}; }
  static void decode(const Bytes& r) { expectStatusOk(r, kSwdConfigure); }
};

}  // namespace cmd
}  // namespace tarnvel::dap
