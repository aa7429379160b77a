// Turns the text typed into a variable's write cell into the bytes that go
// into target memory, least significant byte first (Cortex-M is little-endian).
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnvel {

// The validator pattern for a variable of the given type name: digits only
// for unsigned types, digits, point and minus for float and double, digits
// and minus otherwise. The whole text must match.
QString writeValidatorPattern(const QString& typeName);

// Encodes `text` for a variable of `size` bytes and type `typeName`. An empty
// result means the text cannot be encoded (not a number, or out of range).
//  - unsigned types: the value's low `size` bytes. Cells of up to 4 bytes take
//    values below 2^32; wider cells take the full 64-bit range and all their
//    bytes (at most 8).
//  - float: IEEE-754 single, 4 bytes; beyond the single range is a failure.
//  - double: IEEE-754 double, 8 bytes.
//  - anything else (signed integers, char, enumerations, bool): cells of up
//    to 4 bytes take -2^31..2^31-1 and receive the low `size` bytes of the
//    32-bit two's complement; wider cells take the 64-bit range.
QByteArray encodeWriteValue(const QString& text, int size, const QString& typeName);

}  // namespace tarnvel
