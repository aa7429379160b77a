// Writing a typed value into target memory from the table's write cell.
#pragma once

#include <QByteArray>
#include <cstdint>

#include "probe/ThreadConnection.h"

namespace tarnvel::global {

// How a value write reaches the target: an aligned 2- or 4-byte value as one
// access of its width, so the firmware never sees half of a new value; any
// other write as 8-bit accesses. Memory ends up with the same bytes either way.
enum class WriteWidth { Word, Halfword, Bytes };
WriteWidth writeWidthFor(uint32_t address, int size);

// Writes `bytes` (target memory order) at `address` through the connection's
// lock. Throws the probe's failure.
void writeValue(probe::ThreadConnection& connection, uint32_t address, const QByteArray& bytes);

}  // namespace tarnvel::global
