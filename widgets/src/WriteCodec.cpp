/*
 * Turns text typed for a target variable into the little-endian bytes written to its memory,
 * chosen by the variable's C type name and byte size. writeRuleOf sorts a type name into one of
 * five rules. writeValidatorPattern gives the text form the editor lets through for that rule.
 * encodeWriteValue checks the text against the same patterns again, then parses it and
 * range-checks it against the byte size. Every refusal comes back as an empty QByteArray, so
 * callers test isEmpty() rather than an error code.
 */
#include "widgets/WriteCodec.h"

#include <QRegularExpression>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace tarnvel::widgets {

// The order of checks decides mixed names. "unsigned" wins over everything, so "unsigned char" is
// Unsigned. "float" is tested before "double", and "long double" lands on Double. Any name not
// caught here, such as "char", "int" or "enum mode", falls through to Signed.
WriteRule writeRuleOf(const QString& typeName) {
  if (typeName.contains(QLatin1String("unsigned"))) return WriteRule::Unsigned;
  if (typeName.contains(QLatin1String("float"))) return WriteRule::Float;
  if (typeName.contains(QLatin1String("double"))) return WriteRule::Double;
  // bool must stand as a whole word, bounded by a non-word character or an end, as in "volatile
  // _Bool". Built once because it is static.
  static const QRegularExpression boolName(QStringLiteral("(^|\\W)(_Bool|bool)(\\W|$)"));
  if (boolName.match(typeName).hasMatch()) return WriteRule::Bool;
  return WriteRule::Signed;
}

QString writeValidatorPattern(const QString& typeName) {
  switch (writeRuleOf(typeName)) {
    case WriteRule::Unsigned:
    // Bool shares the unsigned digits-only form. The 0..1 limit is applied only in
    // encodeWriteValue.
    case WriteRule::Bool: return QStringLiteral("[0-9]+");
    case WriteRule::Float:
    // An optional leading minus and no plus. Then digits with an optional point and fraction, or a
    // point followed by digits, then an optional exponent. "inf" and "nan" never match.
    case WriteRule::Double: return QStringLiteral("-?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?");
    case WriteRule::Signed: break;
  }
  return QStringLiteral("-?[0-9]+");
}

namespace {

QByteArray lowBytes(quint64 value, int count) {
  QByteArray out;
  // Low byte first. For example, 4660 (0x1234) with count 2 gives 0x34, 0x12.
  for (int i = 0; i < count; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

template <typename Float>
QByteArray ieeeBytes(Float value) {
  unsigned char raw[sizeof(Float)];
  // Copies the object representation, so the IEEE bit pattern is kept exactly rather than being
  // converted.
  std::memcpy(raw, &value, sizeof raw);
  QByteArray out;
  // Host order to little-endian target order.
  for (size_t i = 0; i < sizeof raw; ++i) {
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    out.append(static_cast<char>(raw[sizeof raw - 1 - i]));
#else
    out.append(static_cast<char>(raw[i]));
#endif
  }
  return out;
}

// The text rounded to the nearest `Float`, locale-independent. from_chars
// reports both overflow to infinity and underflow of a non-zero value to zero
// as out of range; the pattern check has already excluded "inf" and "nan".
template <typename Float>
QByteArray parseFloat(const QByteArray& text) {
  Float value = 0;
  const char* end = text.constData() + text.size();
  const auto result = std::from_chars(text.constData(), end, value, std::chars_format::general);
  // ptr != end refuses trailing characters that from_chars stopped before. isfinite is a second
  // guard against an infinite result.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return {};
  return ieeeBytes(value);
}

}  // namespace

QByteArray encodeWriteValue(const QString& text, int size, const QString& typeName) {
  // Built once from representative type names so that they are the same strings the line edit's
  // validator uses.
  static const QString patterns[] = {writeValidatorPattern(QStringLiteral("unsigned")),
                                     writeValidatorPattern(QStringLiteral("float")),
                                     writeValidatorPattern(QStringLiteral("int"))};
  const WriteRule rule = writeRuleOf(typeName);
  const QString& pattern = rule == WriteRule::Unsigned || rule == WriteRule::Bool ? patterns[0]
                           : rule == WriteRule::Float || rule == WriteRule::Double ? patterns[1]
                                                                                   : patterns[2];
  // Anchoring makes the whole text match. For the integer paths this is the only thing that
  // refuses trailing text like "1.0" or "1e3", because from_chars would stop at the first
  // non-digit, and those paths never check result.ptr.
  if (!QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch()) return {};
  // The pattern admits only ASCII digits, '-', '.', 'e', 'E' and '+', so the Latin-1 conversion
  // loses nothing.
  const QByteArray latin = text.toLatin1();

  switch (rule) {
    // Wider sizes are accepted but still get 4 bytes. Narrower ones, such as size 2, are refused.
    case WriteRule::Float: return size >= 4 ? parseFloat<float>(latin) : QByteArray();
    case WriteRule::Double: return size >= 8 ? parseFloat<double>(latin) : QByteArray();
    case WriteRule::Unsigned:
    case WriteRule::Bool: {
      // quint64 holds at most 8 bytes, so size 16 is refused, and so is 0.
      if (size < 1 || size > 8) return {};
      quint64 value = 0;
      const auto result = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
      // Values beyond 64 bits, such as "18446744073709551616", fail here with result_out_of_range.
      if (result.ec != std::errc()) return {};
      // Size 8 takes the full range because shifting by 64 would be undefined. Size 2 gives (1 <<
      // 16) - 1 = 65535.
      const quint64 max = rule == WriteRule::Bool ? 1
                          : size == 8             ? std::numeric_limits<quint64>::max()
                                                  : (quint64(1) << (8 * size)) - 1;
      if (value > max) return {};
      return lowBytes(value, size);
    }
    case WriteRule::Signed: {
      if (size < 1 || size > 8) return {};
      qint64 value = 0;
      const auto result = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
      if (result.ec != std::errc()) return {};
      if (size < 8) {
        // For size 2 the maximum is 32767 and the minimum is -32768. Size 8 relies on from_chars
        // having already rejected overflow.
        const qint64 max = (qint64(1) << (8 * size - 1)) - 1;
        if (value > max || value < -max - 1) return {};
      }
      // The cast keeps two's complement, so -2 at size 4 becomes FE FF FF FF.
      return lowBytes(static_cast<quint64>(value), size);
    }
  }
  return {};
}

}  // namespace tarnvel::widgets
