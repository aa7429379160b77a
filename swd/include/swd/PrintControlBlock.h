// The print control block that the firmware keeps in its RAM, and the search
// for it. All words are unsigned 32-bit little-endian.
//
//   offset  0  acID[16]           id text, recognised by its first six characters "OMBRIX"
//   offset 16  MaxNumUpBuffers
//   offset 20  MaxNumDownBuffers
//   offset 24  aUp[2]             RingBuffer descriptors, 24 bytes each
//   offset 72  aDown[2]
//
// RingBuffer: sName, pBuffer, SizeOfBuffer, WrOff, RdOff, Flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dap/TargetMemory.h"
#include "probe/ThreadConnection.h"

namespace tarnvel::swd {

inline constexpr char kBlockId[] = "OMBRIX";
inline constexpr size_t kBlockIdLength = 6;
inline constexpr uint32_t kControlBlockSize = 120;
inline constexpr uint32_t kUpBuffer0Offset = 24;
inline constexpr uint32_t kRingBufferSize = 24;
inline constexpr uint32_t kWrOffOffset = 12;
inline constexpr uint32_t kRdOffOffset = 16;

inline constexpr uint32_t kSearchBlockSize = 1024;
inline constexpr uint32_t kSearchBlockCount = 256;
// Where the search after a reconnection always starts.
inline constexpr uint32_t kDefaultSearchAddress = 0x20000000;

inline constexpr char kNotFoundText[] = "Can not find OMBRIX";

struct RingBuffer {
  uint32_t sName = 0;
  uint32_t pBuffer = 0;
  uint32_t SizeOfBuffer = 0;
  uint32_t WrOff = 0;
  uint32_t RdOff = 0;
  uint32_t Flags = 0;

  static RingBuffer fromBytes(const uint8_t* bytes);  // kRingBufferSize bytes
  // Empty when the descriptor can be drained safely, else why not: a data
  // area of size 0 or running past the end of the 32-bit address space, or an
  // offset at or beyond the size.
  std::string corruption() const;
};

// Parses the configured start address: a hexadecimal number of at most 32
// bits, with or without "0x"/"0X", surrounding whitespace ignored.
std::optional<uint32_t> parseStartAddress(const std::string& text);

// How often one block read of the search is tried before its failure ends
// the search.
inline constexpr int kSearchReadAttempts = 8;

// Reads 256 blocks of 1024 bytes from `start`, block after block, and returns
// the address of the up-buffer-0 descriptor (block address + 24) of the first
// "OMBRIX" found inside one block; an id that straddles two blocks is not
// seen. std::nullopt when none of the blocks holds it.
//
// A block read that fails is read again, as the receive loop reads again
// after a failed pass: a busy target (WAIT), a memory fault, any other
// failure; after a lost acknowledge `reconnector` (when given) reconnects
// first. The probe gone ("read error") and a stop request end the search at
// once, and so does a block that fails kSearchReadAttempts times in a row (a
// range that runs into unmapped memory): the failure is thrown (dap::Error).
// A range that runs past 0xFFFFFFFF fails as well.
std::optional<uint32_t> searchControlBlock(dap::TargetMemory& memory, uint32_t start,
                                           probe::Reconnectable* reconnector = nullptr);

}  // namespace tarnvel::swd
