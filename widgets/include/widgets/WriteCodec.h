// Turns the text typed into a variable's write cell into the bytes that go
// into target memory, least significant byte first (Cortex-M is little-endian).
//
// The cell writes exactly the value the user typed or refuses it: a value the
// variable's type cannot hold (out of range, a non-zero value that a float or
// double would flush to zero, anything but 0 and 1 for a bool) is never cut
// down to its low bytes or saturated.
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnvel::widgets {

// How a type name is written; the first rule that matches decides, in the
// order the value decoder uses: "unsigned", "float", "double", a bool, then
// every other type (signed integers, plain char, enumerations) as signed.
enum class WriteRule { Unsigned, Float, Double, Bool, Signed };
WriteRule writeRuleOf(const QString& typeName);

// The validator pattern for a variable of the given type name (the whole text
// must match): decimal digits for unsigned types and bools, an optional minus
// and digits for signed types, and a decimal number with an optional
// exponent ("-1.5", ".5", "1e40", "2.5E-3") for float and double.
QString writeValidatorPattern(const QString& typeName);

// Encodes `text` for a variable of `size` bytes and type `typeName`. An empty
// result means the text cannot be written: empty, not a number of the
// pattern above, or a value the type cannot hold.
//  - integers (unsigned, signed, bool): cells of 1 to 8 bytes; the value must
//    lie in the range of a `size`-byte integer of its signedness (0..1 for a
//    bool) and is written as all `size` bytes.
//  - float: IEEE-754 single, 4 bytes, rounded to the nearest single; refused
//    when it rounds to infinity or a non-zero value rounds to zero.
//  - double: IEEE-754 double, 8 bytes, with the same rule.
QByteArray encodeWriteValue(const QString& text, int size, const QString& typeName);

}  // namespace tarnvel::widgets