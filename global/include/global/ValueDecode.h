// Decoding of the bytes sampled from target memory by the variable's C type
// text, and the texts the tab shows and logs for a value. Cortex-M memory is
// little-endian: byte lists are in target memory order, least significant first.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tarnvel::global {

// Unsigned little-endian integer of up to 8 bytes.
uint64_t UnsignedHexToInt(const uint8_t* bytes, int size);
// Two's-complement little-endian integer of the byte count's width (up to 8 bytes).
int64_t SignedHexToInt(const uint8_t* bytes, int size);
// IEEE 754 single from four bytes, most significant first.
float bytesToFloat(const uint8_t* msbFirst);
// IEEE 754 double from eight bytes, most significant first.
double bytesToDouble(const uint8_t* msbFirst);

// The shortest decimal text that reads back as `value` in single precision,
// read as a double: 0.1f gives 0.1, 1e-7f gives 1e-07, 1.5f gives 1.5.
double shortestFloatValue(float value);

struct DecodedValue {
  enum class Kind { Signed, Unsigned, Float, Double };
  Kind kind = Kind::Signed;
  int64_t i = 0;   // Signed
  uint64_t u = 0;  // Unsigned
  double d = 0;    // Float (the shortest single text, as a double) and Double

  // What the plot and the workbook take.
  double toDouble() const;
  bool floating() const { return kind == Kind::Float || kind == Kind::Double; }
  // The log text: decimal for integers, "%.6f" for float, the value text for double.
  QByteArray logText() const;
  // The Value(Dec) cell: exact decimal for integers, the value text otherwise.
  QString valueText() const;
};

// Whether values of this type text plot as decimals (float, double).
bool floatingType(const QString& typeText);

// Decodes `size` bytes by the type text; the first rule that matches decides:
// "unsigned", "float" (first 4 bytes), "double" (first 8 bytes), else signed.
// False when the bytes do not make a value of the type: float below 4 bytes,
// double below 8, an integer wider than 8 bytes.
bool decodeValue(const uint8_t* bytes, int size, const QString& typeText, DecodedValue* out);

// How the decoder reads a type text, worked out once per variable.
enum class TypeRule { Unsigned, Float, Double, Signed };
TypeRule typeRuleOf(const QString& typeText);
bool decodeValue(const uint8_t* bytes, int size, TypeRule rule, DecodedValue* out);
// Whether `size` bytes make a value of the rule's type (decodeValue succeeds on them).
bool decodable(int size, TypeRule rule);

// The Value(Hex) cell: the bytes from the last to the first, two upper-case digits each.
QString hexText(const uint8_t* bytes, int size);

}  // namespace tarnvel::global
