/*
 * Writes a value's little-endian bytes to target memory through a thread connection, using one
 * word or halfword access when size and alignment allow it, and a byte write otherwise.
 */
#include "global/ValueWrite.h"

namespace tarnvel::global {

WriteWidth writeWidthFor(uint32_t address, int size) {
  if (size == 4 && (address & 3) == 0) return WriteWidth::Word;
  if (size == 2 && (address & 1) == 0) return WriteWidth::Halfword;
  return WriteWidth::Bytes;
}

void writeValue(probe::ThreadConnection& connection, uint32_t address, const QByteArray& bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
  // Two bytes at an odd address, or 3 bytes anywhere, go out as Bytes.
  switch (writeWidthFor(address, bytes.size())) {
    case WriteWidth::Word: {
      const uint32_t word = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      connection.writeWords(address, &word, 1);
      break;
    }
    case WriteWidth::Halfword: connection.writeHalfword(address, uint16_t(b[0] | b[1] << 8)); break;
    case WriteWidth::Bytes: connection.writeBytes(address, b, size_t(bytes.size())); break;
  }
}

}  // namespace tarnvel::global
