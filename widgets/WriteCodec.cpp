/*
 * Checks and encodes typed values for writing. The type name is matched by substring in the order
 * unsigned, float, double, then signed, and the result is little-endian bytes. Every failure
 * returns an empty array.
 */
#include "widgets/WriteCodec.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tarnvel {

QString writeValidatorPattern(const QString& typeName) {
  if (typeName.contains(QLatin1String("unsigned"))) return QStringLiteral("[0-9]+$");
  if (typeName.contains(QLatin1String("float")) || typeName.contains(QLatin1String("double")))
    return QStringLiteral("[0-9.-]+$");
  return QStringLiteral("[0-9-]+$");
}

namespace {

// Least significant byte first: 0x1234 with count 2 gives 34 12.
QByteArray lowBytes(quint64 value, int count) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

template <typename Float>
QByteArray ieeeBytes(Float value) {
  unsigned char raw[sizeof(Float)];
  std::memcpy(raw, &value, sizeof raw);
  QByteArray out;
  // Host order to little-endian target order.
  for (size_t i = 0; i < sizeof raw; ++i) {
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    // Reversing on big-endian hosts gives the same little-endian layout as the direct copy does
    // elsewhere.
    out.append(static_cast<char>(raw[sizeof raw - 1 - i]));
#else
    out.append(static_cast<char>(raw[i]));
#endif
  }
  return out;
}

}  // namespace

QByteArray encodeWriteValue(const QString& text, int size, const QString& typeName) {
  if (text.isEmpty() || size <= 0) return {};
  // Capped at 8 because values are held in 64 bits; a size of 16 still yields 8 bytes.
  const int width = size > 8 ? 8 : size;
  bool ok = false;

  if (typeName.contains(QLatin1String("unsigned"))) {
    const quint64 value = text.toULongLong(&ok, 10);
    if (!ok) return {};
    // Only a value above 32 bits is refused here; with width 2, the value 70000 (0x11170) is
    // accepted and encoded as 70 11.
    if (width <= 4 && value > 0xFFFFFFFFull) return {};
    return lowBytes(value, width);
  }
  if (typeName.contains(QLatin1String("float"))) {
    const double value = text.toDouble(&ok);
    // Values beyond float's range are refused before the cast; the float and double branches
    // ignore size.
    if (!ok || !std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) return {};
    return ieeeBytes(static_cast<float>(value));
  }
  if (typeName.contains(QLatin1String("double"))) {
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return {};
    return ieeeBytes(value);
  }
  const qint64 value = text.toLongLong(&ok, 10);
  if (!ok) return {};
  if (width <= 4 &&
      (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()))
    return {};
  // The cast keeps two's complement, so -1 at width 2 gives FF FF.
  return lowBytes(static_cast<quint64>(value), width);
}

}  // namespace tarnvel
