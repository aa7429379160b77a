/*
 * Reads the control block's ring-buffer descriptor and checks it for values that cannot be read
 * through. It also parses the hexadecimal start address the user gave. The search reads fixed-size
 * blocks upward from the start address, retrying failed reads, and looks in each block for the
 * control block's id. On a hit it returns the address of up buffer 0's descriptor, which lies a
 * fixed distance past the id. A read that runs out of attempts, meets a stop or finds the probe
 * gone ends the search with its error.
 */
#include "swd/PrintControlBlock.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace tarnvel::swd {

namespace {

// Little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Six consecutive words at offsets 0 to 20, so `bytes` must hold at least 24 bytes.
RingBuffer RingBuffer::fromBytes(const uint8_t* bytes) {
  RingBuffer rb;
  rb.sName = word(bytes);
  rb.pBuffer = word(bytes + 4);
  rb.SizeOfBuffer = word(bytes + 8);
  rb.WrOff = word(bytes + 12);
  rb.RdOff = word(bytes + 16);
  rb.Flags = word(bytes + 20);
  return rb;
}

std::string RingBuffer::corruption() const {
  if (SizeOfBuffer == 0) return "up buffer size is 0";
  // Summed in 64 bits: pBuffer 0xFFFFFF00 with size 0x200 gives 0x100000100, which is caught
  // instead of wrapping to a small address.
  if (uint64_t(pBuffer) + SizeOfBuffer > (uint64_t(1) << 32)) return "up buffer runs past the address space";
  if (WrOff >= SizeOfBuffer || RdOff >= SizeOfBuffer) return "up buffer offset beyond its size";
  return {};
}

std::optional<uint32_t> parseStartAddress(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  // An optional 0x or 0X prefix is skipped; "0x" alone then leaves nothing and is rejected at the
  // next line.
  if (e - b >= 2 && text[b] == '0' && (text[b + 1] == 'x' || text[b + 1] == 'X')) b += 2;
  if (b == e) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = b; i < e; ++i) {
    int d = hexDigit(text[i]);
    if (d < 0) return std::nullopt;
    value = value * 16 + uint64_t(d);
    // Checked after each digit, so the value never exceeds 32 bits before the next multiply;
    // "100000000" (nine hex digits) is rejected.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return uint32_t(value);
}

namespace {

// One block read of the search, tried again after the failures that the
// receive loop rides out.
void readBlock(dap::TargetMemory& memory, uint32_t address, std::vector<uint8_t>& block,
               probe::Reconnectable* reconnector) {
  for (int attempt = 1;; ++attempt) {
    try {
      memory.read(address, block.data(), block.size());
      return;
    } catch (const dap::Error& e) {
      // A stop request and the last attempt pass the error on, and so does a gone probe. A lost
      // acknowledge reconnects first when a reconnector is given. Other failures simply read
      // again.
      if (e.kind() == dap::ErrorKind::Stopped || attempt == kSearchReadAttempts) throw;
      const probe::FailureKind kind = probe::classifyFailure(probe::failureTextOf(e));
      if (kind == probe::FailureKind::ProbeGone) throw;
      if (kind == probe::FailureKind::LostAck && reconnector) reconnector->reconnect();
    }
  }
}

}  // namespace

std::optional<uint32_t> searchControlBlock(dap::TargetMemory& memory, uint32_t start,
                                           probe::Reconnectable* reconnector) {
  std::vector<uint8_t> block(kSearchBlockSize);
  const uint8_t* id = reinterpret_cast<const uint8_t*>(kBlockId);
  for (uint32_t i = 0; i < kSearchBlockCount; ++i) {
    const uint64_t address = uint64_t(start) + uint64_t(kSearchBlockSize) * i;
    // A block that would end past 4 GiB is refused rather than wrapping round to address 0.
    if (address + kSearchBlockSize > (uint64_t(1) << 32)) {
      throw dap::Error(dap::ErrorKind::Other, "Search range runs past the end of the address space");
    }
    readBlock(memory, uint32_t(address), block, reconnector);
    auto hit = std::search(block.begin(), block.end(), id, id + kBlockIdLength);
    if (hit != block.end()) {
      // B + 24: 16 bytes of id and the two buffer counts.
      return uint32_t(address + uint32_t(hit - block.begin()) + kUpBuffer0Offset);
    }
  }
  return std::nullopt;
}

}  // namespace tarnvel::swd
