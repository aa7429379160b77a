/*
 * Encodes CMSIS-DAP command packets, and decodes and checks their responses. Multi-byte fields are
 * little-endian: putU16 and putU32 write them, getU32 reads them. Every decode starts with
 * expectHeader, which checks the echoed command id and a minimum length, so indexing within that
 * length is in bounds. A malformed answer is thrown as ErrorKind::Other naming the command. An
 * Info answer of the wrong size for its item is thrown as OutOfStep, because it shows the
 * responses no longer match the requests.
 */
#include "dap/Commands.h"

#include <cstdio>

namespace tarnvel::dap::cmd {
namespace {

// Only the low byte is shown: 0x1A5 prints as "0xA5".
std::string hex8(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", unsigned(v & 0xFF));
  return text;
}

[[noreturn]] void malformed(uint8_t id, const std::string& what) {
  throw Error(ErrorKind::Other, std::string(name(id)) + ": " + what);
}

void putU16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

void putU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The caller must make sure at + 3 lies inside b; nothing is checked here.
uint32_t getU32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

const char* name(uint8_t id) {
  switch (id) {
    case kInfo:
      return "DAP_Info";
    case kHostStatus:
      return "DAP_HostStatus";
    case kConnect:
      return "DAP_Connect";
    case kDisconnect:
      return "DAP_Disconnect";
    case kTransferConfigure:
      return "DAP_TransferConfigure";
    case kTransfer:
      return "DAP_Transfer";
    case kTransferBlock:
      return "DAP_TransferBlock";
    case kTransferAbort:
      return "DAP_TransferAbort";
    case kWriteAbort:
      return "DAP_WriteABORT";
    case kDelay:
      return "DAP_Delay";
    case kResetTarget:
      return "DAP_ResetTarget";
    case kSwjPins:
      return "DAP_SWJ_Pins";
    case kSwjClock:
      return "DAP_SWJ_Clock";
    case kSwjSequence:
      return "DAP_SWJ_Sequence";
    case kSwdConfigure:
      return "DAP_SWD_Configure";
    // Unknown ids get a generic name, which appears only in error texts.
    default:
      return "DAP command";
  }
}

// The checks run in the order empty, id, length, so a wrong id is reported even when the response
// is also too short.
void expectHeader(const Bytes& response, uint8_t id, size_t minLength) {
  if (response.empty()) malformed(id, "empty response");
  if (response[0] != id) {
    // A probe answers a command it does not know with the single byte 0xFF.
    if (response[0] == 0xFF && id != 0xFF) malformed(id, "command not supported by the probe");
    malformed(id, "response id " + hex8(response[0]) + " does not match the request");
  }
  if (response.size() < minLength) malformed(id, "response too short");
}

void expectStatusOk(const Bytes& response, uint8_t id) {
  expectHeader(response, id, 2);
  if (response[1] != kStatusOk) malformed(id, "probe reported an error");
}

Bytes Info::decode(const Bytes& response) {
  expectHeader(response, kInfo, 2);
  const size_t length = response[1];
  // Byte 1 is the payload length: [0x00, 0x02, 0x40, 0x00] yields {0x40, 0x00}.
  if (response.size() < 2 + length) malformed(kInfo, "response shorter than its length byte");
  return Bytes(response.begin() + 2, response.begin() + 2 + length);
}

std::string Info::decodeString(const Bytes& response) {
  const Bytes raw = decode(response);
  std::string text(raw.begin(), raw.end());
  // A string may end with a NUL inside its stated length; the text stops at the first NUL.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

uint32_t Info::decodeNumber(const Bytes& response, uint32_t fallback) {
  const Bytes raw = decode(response);
  if (raw.empty()) return fallback;
  uint32_t value = 0;
  // Little-endian over at most four bytes: {0x40, 0x00} gives 64. An empty answer gives
  // `fallback`.
  for (size_t i = 0; i < raw.size() && i < 4; ++i) value |= uint32_t(raw[i]) << (8 * i);
  return value;
}

uint32_t Info::decodeNumber(const Bytes& response, uint32_t fallback, Item item) {
  const size_t length = decode(response).size();
  // Packet size must be 2 bytes, packet count 1 byte, and capabilities 1 or 2 bytes; an empty
  // answer fits any item and falls back.
  const bool fits = length == 0 || (item == kPacketSize && length == 2) || (item == kPacketCount && length == 1) ||
                    (item == kCapabilities && (length == 1 || length == 2));
  if (!fits) {
    throw OutOfStep(std::string(name(kInfo)) + ": answer of " + std::to_string(length) +
                    " bytes to a question for item " + hex8(item) + ": response out of step with the requests");
  }
  return decodeNumber(response, fallback);
}

uint8_t Connect::decode(const Bytes& response) {
  expectHeader(response, kConnect, 2);
  return response[1];
}

namespace {

// The read words of a Transfer or TransferBlock response, from `offset` on.
// An OK status promises every transfer and all its words; after a failure the
// count may include a posted read whose value never arrived, so only the words
// really present are kept.
void takeReadWords(const Bytes& response, size_t offset, size_t reads, size_t requested, uint8_t id,
                   TransferResult& result) {
  // expectHeader's minimum length keeps response.size() at least `offset` for both callers, so
  // this subtraction cannot wrap.
  const size_t available = (response.size() - offset) / 4;
  if (result.ok()) {
    if (result.executed != requested) malformed(id, "OK status with transfers missing");
    if (available < reads) malformed(id, "response shorter than its read data");
  } else {
    // After a failure with 3 reads counted but only 8 data bytes present, 2 words are kept.
    reads = std::min(reads, available);
  }
  result.data.reserve(reads);
  for (size_t i = 0; i < reads; ++i) result.data.push_back(getU32(response, offset + 4 * i));
}

}  // namespace

Bytes TransferConfigure::encode() const {
  Bytes b{kTransferConfigure, idleCycles};
  putU16(b, waitRetries);
  putU16(b, matchRetries);
  return b;
}

Bytes Transfer::encode() const {
  // The op count is a single byte. Write ops (5 request bytes) carry their 32-bit value after the
  // request byte.
  Bytes b{kTransfer, dapIndex, uint8_t(ops.size())};
  for (const TransferOp& op : ops) {
    b.push_back(op.request);
    if (op.requestBytes() == 5) putU32(b, op.value);
  }
  return b;
}

size_t Transfer::responseSize() const {
  // Three header bytes (id, executed count, response) plus each op's own response bytes.
  size_t size = 3;
  for (const TransferOp& op : ops) size += op.responseBytes();
  return size;
}

TransferResult Transfer::decode(const Bytes& response) const {
  expectHeader(response, kTransfer, 3);
  TransferResult result;
  result.executed = response[1];
  result.response = response[2];
  if (result.executed > ops.size()) malformed(kTransfer, "more transfers executed than requested");
  size_t reads = 0;
  // Only executed ops add read words, one word per 4 of their responseBytes().
  for (size_t i = 0; i < result.executed; ++i) reads += ops[i].responseBytes() / 4;
  takeReadWords(response, 3, reads, ops.size(), kTransfer, result);
  return result;
}

Bytes TransferBlock::encode() const {
  Bytes b{kTransferBlock, dapIndex};
  putU16(b, count);
  b.push_back(request);
  if (!(request & kRnW)) {
    // Read blocks carry no data. Writes send at most `count` words, fewer if writeData is shorter.
    for (size_t i = 0; i < count && i < writeData.size(); ++i) putU32(b, writeData[i]);
  }
  return b;
}

TransferResult TransferBlock::decode(const Bytes& response) const {
  expectHeader(response, kTransferBlock, 4);
  TransferResult result;
  // The executed count is a little-endian u16 in bytes 1 and 2; the response byte follows it.
  result.executed = size_t(response[1] | response[2] << 8);
  result.response = response[3];
  if (result.executed > count) malformed(kTransferBlock, "more transfers executed than requested");
  // Write responses carry no data, so only the executed count is checked.
  if (!(request & kRnW)) {
    if (result.ok() && result.executed != count)
      malformed(kTransferBlock, "OK status with transfers missing");
    return result;
  }
  takeReadWords(response, 4, result.executed, count, kTransferBlock, result);
  return result;
}

Bytes WriteAbort::encode() const {
  Bytes b{kWriteAbort, dapIndex};
  putU32(b, value);
  return b;
}

bool ResetTarget::decode(const Bytes& response) {
  expectHeader(response, kResetTarget, 3);
  if (response[1] != kStatusOk) malformed(kResetTarget, "probe reported an error");
  // Byte 2 is the probe's execute flag; any non-zero value becomes true.
  return response[2] != 0;
}

Bytes SwjPins::encode() const {
  Bytes b{kSwjPins, output, select};
  putU32(b, waitMicroseconds);
  return b;
}

uint8_t SwjPins::decode(const Bytes& response) {
  expectHeader(response, kSwjPins, 2);
  return response[1];
}

Bytes SwjClock::encode() const {
  Bytes b{kSwjClock};
  putU32(b, hz);
  return b;
}

Bytes SwjSequence::encode() const {
  // The count byte covers 1 to 256 bits, and 256 is sent as 0. For example, 136 bits go as the
  // byte 136 followed by 17 data bytes, zero-padded past the end of `bits`.
  Bytes b{kSwjSequence, uint8_t(bitCount == 256 ? 0 : bitCount)};
  const size_t bytes = (bitCount + 7) / 8;
  for (size_t i = 0; i < bytes; ++i) b.push_back(i < bits.size() ? bits[i] : 0);
  return b;
}

SwjSequence SwjSequence::jtagToSwd() {
  SwjSequence s;
  // 56 ones (line reset), the 16-bit JTAG-to-SWD select 0xE79E, 56 more ones, then 8 idle zero
  // bits: 136 bits in 17 bytes.
  s.bitCount = 56 + 16 + 56 + 8;
  s.bits.assign(7, 0xFF);
  s.bits.push_back(0x9E);  // 0xE79E, least significant bit first
  s.bits.push_back(0xE7);
  s.bits.insert(s.bits.end(), 7, 0xFF);
  s.bits.push_back(0x00);
  return s;
}

}  // namespace tarnvel::dap::cmd
