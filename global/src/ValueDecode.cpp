/*
 * Decodes little-endian memory images into integers, floats and doubles, and formats them for the
 * log, the cells and hex display. typeRuleOf picks a rule from the type text and decodable gates
 * the size for that rule. For floating types decodeValue reverses the bytes into
 * most-significant-first order before the bits are copied into a float or double.
 */
#include "global/ValueDecode.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plot/ValueText.h"

namespace tarnvel::global {

uint64_t UnsignedHexToInt(const uint8_t* bytes, int size) {
  uint64_t v = 0;
  // Little-endian assembly: bytes 34 12 give 0x1234. Beyond 8 bytes the high bytes shift out.
  for (int k = size - 1; k >= 0; --k) v = (v << 8) | bytes[k];
  return v;
}

int64_t SignedHexToInt(const uint8_t* bytes, int size) {
  if (size <= 0) return 0;
  const uint64_t v = UnsignedHexToInt(bytes, size);
  if (size >= 8) return int64_t(v);  // two's complement of the full width
  const uint64_t signBit = uint64_t(1) << (8 * size - 1);
  // v - 2^(8 size) when the sign bit is set, without leaving 64 bits.
  return (v & signBit) ? int64_t(v) - int64_t(signBit) - int64_t(signBit) : int64_t(v);
}

float bytesToFloat(const uint8_t* msbFirst) {
  const uint32_t bits = uint32_t(msbFirst[0]) << 24 | uint32_t(msbFirst[1]) << 16 | uint32_t(msbFirst[2]) << 8 |
                        uint32_t(msbFirst[3]);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

double bytesToDouble(const uint8_t* msbFirst) {
  uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits = (bits << 8) | msbFirst[k];
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

double shortestFloatValue(float value) {
  char text[64];
  // The shortest text that round-trips the float is parsed as a double, so 0.1f yields 0.1 rather
  // than 0.100000001490116.
  const auto result = std::to_chars(text, text + sizeof text - 1, value);
  *result.ptr = '\0';
  return std::strtod(text, nullptr);
}

double DecodedValue::toDouble() const {
  switch (kind) {
    case Kind::Signed: return double(i);
    case Kind::Unsigned: return double(u);
    default: return d;
  }
}

QByteArray DecodedValue::logText() const {
  switch (kind) {
    case Kind::Signed: return QByteArray::number(qlonglong(i));
    case Kind::Unsigned: return QByteArray::number(qulonglong(u));
    case Kind::Float: {
      // The "%.6f" text of the single value as the firmware holds it.
      char text[400];
      // The buffer is wide enough for the largest float written in fixed notation.
      std::snprintf(text, sizeof text, "%.6f", double(float(d)));
      return QByteArray(text);
    }
    case Kind::Double: return QByteArray::fromStdString(plot::floatText(d));
  }
  return {};
}

QString DecodedValue::valueText() const {
  switch (kind) {
    case Kind::Signed: return QString::number(qlonglong(i));
    case Kind::Unsigned: return QString::number(qulonglong(u));
    default: return plot::valueText(d, false);
  }
}

TypeRule typeRuleOf(const QString& typeText) {
  // "unsigned" is tested first, and any text matching none of the words, such as "char", is
  // Signed.
  if (typeText.contains(QLatin1String("unsigned"))) return TypeRule::Unsigned;
  if (typeText.contains(QLatin1String("float"))) return TypeRule::Float;
  if (typeText.contains(QLatin1String("double"))) return TypeRule::Double;
  return TypeRule::Signed;
}

bool floatingType(const QString& typeText) {
  const TypeRule rule = typeRuleOf(typeText);
  return rule == TypeRule::Float || rule == TypeRule::Double;
}

bool decodable(int size, TypeRule rule) {
  switch (rule) {
    // Larger sizes are accepted, but only the first 4 or 8 bytes are decoded.
    case TypeRule::Float: return size >= 4;
    case TypeRule::Double: return size >= 8;
    case TypeRule::Unsigned:
    // A zero-byte integer decodes as 0; integers wider than 8 bytes are refused.
    case TypeRule::Signed: return size >= 0 && size <= 8;
  }
  return false;
}

bool decodeValue(const uint8_t* bytes, int size, TypeRule rule, DecodedValue* out) {
  if (!decodable(size, rule)) return false;
  switch (rule) {
    case TypeRule::Unsigned:
      out->kind = DecodedValue::Kind::Unsigned;
      out->u = UnsignedHexToInt(bytes, size);
      return true;
    case TypeRule::Float: {
      // Memory holds the least significant byte first, and bytesToFloat wants it last.
      const uint8_t reversed[4] = {bytes[3], bytes[2], bytes[1], bytes[0]};
      out->kind = DecodedValue::Kind::Float;
      out->d = shortestFloatValue(bytesToFloat(reversed));
      return true;
    }
    case TypeRule::Double: {
      uint8_t reversed[8];
      for (int k = 0; k < 8; ++k) reversed[k] = bytes[7 - k];
      out->kind = DecodedValue::Kind::Double;
      out->d = bytesToDouble(reversed);
      return true;
    }
    case TypeRule::Signed:
      out->kind = DecodedValue::Kind::Signed;
      out->i = SignedHexToInt(bytes, size);
      return true;
  }
  return false;
}

bool decodeValue(const uint8_t* bytes, int size, const QString& typeText, DecodedValue* out) {
  return decodeValue(bytes, size, typeRuleOf(typeText), out);
}

QString hexText(const uint8_t* bytes, int size) {
  static const char digits[] = "0123456789ABCDEF";
  QString text;
  text.reserve(2 * size);
  // Written most significant byte first: 34 12 give "1234".
  for (int k = size - 1; k >= 0; --k) {
    text += QLatin1Char(digits[bytes[k] >> 4]);
    text += QLatin1Char(digits[bytes[k] & 15]);
  }
  return text;
}

}  // namespace tarnvel::global
