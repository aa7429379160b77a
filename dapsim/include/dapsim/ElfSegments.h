// The loadable segments of a 32-bit little-endian Arm ELF image, as a debugger
// programs them: each PT_LOAD segment's file bytes at its load (physical) address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnvel::dapsim {

struct LoadSegment {
  uint32_t address = 0;  // p_paddr
  std::vector<uint8_t> bytes;
};

// Segments with file bytes, in program-header order. Empty result and `error`
// set when the file is missing, larger than 64 MiB, not an ELF32 little-endian
// Arm executable, or its headers point outside the file.
std::vector<LoadSegment> readLoadSegments(const std::string& path, std::string* error);

struct ElfSymbol {
  uint32_t address = 0;
  uint32_t size = 0;
};

// The symbol table entry of `name` (the first one of that name), read from the
// same kind of image. False when the image has no symbol table, no such symbol,
// or cannot be read.
bool findSymbol(const std::string& path, const std::string& name, ElfSymbol* symbol);

}  // namespace tarnvel::dapsim
