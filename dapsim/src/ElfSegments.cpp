/*
 * Reads a 32-bit little-endian Arm ELF file into memory whole and takes two things from it: the
 * file bytes of each PT_LOAD program header with its physical address, and the address and size of
 * a named symbol from a symbol table section. Both paths start with readImage, which caps the file
 * at 64 MiB and checks the identification bytes and the machine field. Both then check each header
 * table, segment and string table against the file length before reading it with le16/le32.
 */
#include "dapsim/ElfSegments.h"

#include <fstream>
#include <iterator>

namespace tarnvel::dapsim {

namespace {

// Files over 64 MiB are refused before any byte is read into memory.
constexpr size_t kMaxImage = 64u << 20;
constexpr uint16_t kEmArm = 40;
constexpr uint32_t kPtLoad = 1;

// Callers check the bounds first; bytes 78 56 34 12 at `at` give 0x12345678.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The whole file, checked to be a 32-bit little-endian Arm ELF image; empty
// and `why` set otherwise.
std::vector<uint8_t> readImage(const std::string& path, std::string* why) {
  auto fail = [&](const char* text) {
    *why = text;
    return std::vector<uint8_t>{};
  };
  // Opening at the end (ate) lets tellg give the file size; seekg(0) then rewinds for the single
  // whole-file read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return fail("cannot open");
  const std::streamoff size = in.tellg();
  if (size < 0 || uint64_t(size) > kMaxImage) return fail("larger than 64 MiB");
  std::vector<uint8_t> file(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(file.data()), size)) return fail("cannot read");
  // 52 bytes is one 32-bit ELF header, so every header field read later lies inside the file.
  if (file.size() < 52 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F')
    return fail("not an ELF file");
  // Byte 4 is EI_CLASS (1: 32-bit) and byte 5 is EI_DATA (1: little-endian); offset 18 holds
  // e_machine.
  if (file[4] != 1 || file[5] != 1) return fail("not a 32-bit little-endian ELF file");
  if (le16(file, 18) != kEmArm) return fail("not an Arm image");
  return file;
}

}  // namespace

std::vector<LoadSegment> readLoadSegments(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return std::vector<LoadSegment>{};
  };
  std::string why;
  const std::vector<uint8_t> file = readImage(path, &why);
  if (file.empty()) return fail(why);
  // e_phoff is at 28, e_phentsize at 42 and e_phnum at 44. The end of the table is summed in 64
  // bits so it cannot wrap past the check, and entries under 32 bytes would be too short for the
  // fields read below.
  const uint32_t phoff = le32(file, 28);
  const uint16_t phentsize = le16(file, 42), phnum = le16(file, 44);
  if (phentsize < 32 || uint64_t(phoff) + uint64_t(phentsize) * phnum > file.size())
    return fail("program headers outside the file");

  std::vector<LoadSegment> segments;
  for (uint16_t i = 0; i < phnum; ++i) {
    const size_t h = phoff + size_t(i) * phentsize;
    if (le32(file, h) != kPtLoad) continue;
    // p_offset is at +4, p_paddr at +12 and p_filesz at +16; the bytes go to the physical address,
    // not p_vaddr. Segments with no file bytes are skipped.
    const uint32_t offset = le32(file, h + 4), paddr = le32(file, h + 12), filesz = le32(file, h + 16);
    if (filesz == 0) continue;
    if (uint64_t(offset) + filesz > file.size()) return fail("segment outside the file");
    // Example: paddr 0xFFFFFF00 with filesz 0x200 would end at 0x100000100, past 4 GiB, and fails.
    if (uint64_t(paddr) + filesz > (1ull << 32)) return fail("segment past the end of the address space");
    segments.push_back({paddr, std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + filesz)});
  }
  // Callers treat an empty vector as failure, so an image without a non-empty PT_LOAD is reported
  // rather than returned empty.
  if (segments.empty()) return fail("no loadable segment");
  return segments;
}

// On false `symbol` is left untouched and the reason is dropped; the first exact match in any
// SHT_SYMTAB section wins.
bool findSymbol(const std::string& path, const std::string& name, ElfSymbol* symbol) {
  constexpr uint32_t kShtSymtab = 2;
  std::string why;
  const std::vector<uint8_t> file = readImage(path, &why);
  if (file.empty()) return false;
  // e_shoff is at 32, e_shentsize at 46 and e_shnum at 48; 40 bytes is one 32-bit section header.
  const uint32_t shoff = le32(file, 32);
  const uint16_t shentsize = le16(file, 46), shnum = le16(file, 48);
  if (shentsize < 40 || uint64_t(shoff) + uint64_t(shentsize) * shnum > file.size()) return false;
  for (uint16_t i = 0; i < shnum; ++i) {
    const size_t h = shoff + size_t(i) * shentsize;
    if (le32(file, h + 4) != kShtSymtab) continue;
    // sh_offset +16, sh_size +20, sh_link +24; for a symbol table, sh_link indexes the section
    // holding its name strings.
    const uint32_t offset = le32(file, h + 16), size = le32(file, h + 20), link = le32(file, h + 24);
    if (link >= shnum || uint64_t(offset) + size > file.size()) return false;
    const size_t sh = shoff + size_t(link) * shentsize;
    const uint32_t strOffset = le32(file, sh + 16), strSize = le32(file, sh + 20);
    if (uint64_t(strOffset) + strSize > file.size()) return false;
    // Each Elf32_Sym is 16 bytes: st_name at +0, st_value at +4, st_size at +8.
    for (uint32_t at = offset; at + 16 <= offset + size; at += 16) {
      const uint32_t nameAt = le32(file, at);
      // The name and its terminating NUL must fit in the string table: strSize 10, nameAt 4 and a
      // 5-character name leave 6 > 5 bytes, so text[5] is byte 9.
      if (nameAt >= strSize || strSize - nameAt <= name.size()) continue;
      const char* text = reinterpret_cast<const char*>(file.data() + strOffset + nameAt);
      // A prefix is not a match: the byte after the compared characters must end the string, so
      // "clock" does not match "clockHz".
      if (name.compare(0, name.size(), text, name.size()) != 0 || text[name.size()] != '\0') continue;
      symbol->address = le32(file, at + 4);
      symbol->size = le32(file, at + 8);
      return true;
    }
  }
  return false;
}

}  // namespace tarnvel::dapsim
