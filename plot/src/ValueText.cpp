/*
 * Turns plot sample values into text. floatText writes a double with the shortest digits that read
 * back to the same value: positionally for decimal exponents from -4 to 15, and in exponent form
 * otherwise. valueText writes integer text instead when the caller says the value is an integer
 * and it is whole and fits in int64_t.
 */
#include "plot/ValueText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarnvel::plot {

std::string floatText(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";

  // Shortest round-trip digits, in scientific form: d[.ddd]e±XX.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);

  std::string sign;
  size_t pos = 0;
  if (sci[0] == '-') {
    sign = "-";
    pos = 1;
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t i = pos; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  const int exp = std::atoi(sci.c_str() + e + 1);

  if (v != 0.0 && (exp < -4 || exp >= 16)) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    return out + ebuf;
  }

  // Positional form: the decimal point goes after digit (exp + 1).
  const int point = exp + 1;
  std::string intPart, fracPart;
  if (point <= 0) {
    intPart = "0";
    fracPart = std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    intPart = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    intPart = digits.substr(0, static_cast<size_t>(point));
    fracPart = digits.substr(static_cast<size_t>(point));
  }
  // A whole value still gets a fraction. For 100.0, the digits are "1" and point is 3, so intPart
  // is padded to "100" and the text is "100.0", not "100".
  if (fracPart.empty()) fracPart = "0";
  return sign + intPart + "." + fracPart;
}

std::string intText(int64_t v) {
  return std::to_string(v);
}

QString valueText(double v, bool integer) {
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (integer && std::isfinite(v) && v == std::trunc(v) && v >= -9223372036854775808.0 &&
      v < 9223372036854775808.0)
    return QString::fromStdString(intText(static_cast<int64_t>(v)));
  return QString::fromStdString(floatText(v));
}

}  // namespace tarnvel::plot
