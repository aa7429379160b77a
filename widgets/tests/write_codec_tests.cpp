/*
 * Table-driven tests for the write codec. Each Case gives the typed text, the cell size, the type
 * name and the expected bytes, and runs through encodeWriteValue. The suites are grouped by the
 * rule the type name selects: Unsigned, Signed, Bool, Float and Double. Each suite covers the
 * range limits, width limits and malformed text that the pattern must refuse. A final test checks
 * that writeValidatorPattern sorts partial text the way a validator does: acceptable, still
 * growing, or to be dropped.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <vector>

#include "widgets/WriteCodec.h"

namespace {

struct Case {
  const char* text;
  int size;
  const char* type;
  std::vector<int> bytes;  // empty: refused
};

// Takes ints so the tables can write 0xFF without char narrowing.
QByteArray toBytes(const std::vector<int>& v) {
  QByteArray out;
  for (int b : v) out.append(static_cast<char>(b));
  return out;
}

class EncodeTest : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeTest, WritesTheTypedValueOrRefuses) {
  const Case& c = GetParam();
  // Compares as spaced hex so a failure shows both byte sequences readably.
  EXPECT_EQ(tarnvel::widgets::encodeWriteValue(c.text, c.size, c.type).toHex(' '), toBytes(c.bytes).toHex(' '))
      << c.text << " size " << c.size << " " << c.type;
}

const std::vector<int> kRefused;
// Eight 0xFF bytes, the encoding of the 64-bit maximum.
const std::vector<int> kFF8(8, 0xFF);

// "4660" is 0x1234, written as 34 12. "-0", "+1" and " 1" fail the digits-only pattern.
// "99999999999999999999999" overflows from_chars. Each size's maximum passes, while one more is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Unsigned, EncodeTest,
    ::testing::Values(
        Case{"4660", 2, "short unsigned int", {0x34, 0x12}}, Case{"00000000", 4, "unsigned int", {0, 0, 0, 0}},
        Case{"0", 1, "unsigned char", {0}}, Case{"255", 1, "unsigned char", {0xFF}},
        Case{"256", 1, "unsigned char", kRefused}, Case{"300", 1, "volatile unsigned char", kRefused},
        Case{"65535", 2, "short unsigned int", {0xFF, 0xFF}}, Case{"65536", 2, "short unsigned int", kRefused},
        Case{"3000000000", 4, "unsigned int", {0x00, 0x5E, 0xD0, 0xB2}},
        Case{"4294967295", 4, "long unsigned int", {0xFF, 0xFF, 0xFF, 0xFF}},
        Case{"4294967296", 4, "unsigned int", kRefused},
        Case{"4294967296", 8, "long long unsigned int", {0, 0, 0, 0, 1, 0, 0, 0}},
        Case{"18446744073709551615", 8, "long long unsigned int", kFF8},
        Case{"18446744073709551616", 8, "long long unsigned int", kRefused},
        Case{"99999999999999999999999", 8, "long long unsigned int", kRefused},
        Case{"-1", 4, "unsigned int", kRefused}, Case{"-0", 4, "unsigned int", kRefused},
        Case{"1e3", 4, "unsigned int", kRefused}, Case{"1.0", 4, "unsigned int", kRefused},
        Case{"+1", 4, "unsigned int", kRefused}, Case{" 1", 4, "unsigned int", kRefused},
        Case{"", 4, "unsigned int", kRefused},
        // no integer cell wider than the decoder reads
        Case{"1", 16, "__int128 unsigned", kRefused}));

// "char" has no "unsigned" in it, so it is Signed: "255" exceeds 127 and is refused. Enum names
// also fall to Signed. "0x10" fails the pattern, and size 0 fails the width check.
INSTANTIATE_TEST_SUITE_P(
    Signed, EncodeTest,
    ::testing::Values(
        Case{"-1", 1, "signed char", {0xFF}}, Case{"-128", 1, "char", {0x80}}, Case{"127", 1, "char", {0x7F}},
        Case{"128", 1, "char", kRefused}, Case{"-129", 1, "char", kRefused}, Case{"255", 1, "char", kRefused},
        Case{"-32768", 2, "short int", {0x00, 0x80}}, Case{"32767", 2, "short int", {0xFF, 0x7F}},
        Case{"70000", 2, "short int", kRefused}, Case{"-32769", 2, "short int", kRefused},
        Case{"-2", 4, "int", {0xFE, 0xFF, 0xFF, 0xFF}}, Case{"-2147483648", 4, "long int", {0x00, 0x00, 0x00, 0x80}},
        Case{"2147483647", 4, "int", {0xFF, 0xFF, 0xFF, 0x7F}}, Case{"2147483648", 4, "int", kRefused},
        Case{"-2147483649", 4, "int", kRefused}, Case{"3000000000", 4, "int", kRefused},
        Case{"-9223372036854775808", 8, "long long int", {0, 0, 0, 0, 0, 0, 0, 0x80}},
        Case{"9223372036854775807", 8, "long long int", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        Case{"9223372036854775808", 8, "long long int", kRefused},
        Case{"-2", 8, "long long int", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        Case{"2", 4, "enum mode", {0x02, 0, 0, 0}}, Case{"-1", 1, "enum small", {0xFF}},
        Case{"-", 4, "int", kRefused}, Case{"1-2", 4, "int", kRefused}, Case{"--1", 4, "int", kRefused},
        Case{"1e3", 4, "int", kRefused}, Case{"1.5", 4, "int", kRefused}, Case{"0x10", 4, "int", kRefused},
        Case{"", 4, "int", kRefused}, Case{"1", 0, "int", kRefused}));

// "_Bool" and "bool" match as whole words. Only 0 and 1 pass, and "-1" fails the digits-only
// pattern.
INSTANTIATE_TEST_SUITE_P(Bool, EncodeTest,
                         ::testing::Values(Case{"1", 1, "_Bool", {0x01}}, Case{"0", 1, "volatile _Bool", {0x00}},
                                           Case{"2", 1, "_Bool", kRefused}, Case{"-1", 1, "bool", kRefused},
                                           Case{"1", 1, "bool", {0x01}}));

// "1" gives 0x3F800000, written low byte first as 00 00 80 3F. "1e40" overflows to infinity and
// "1e-50" underflows to zero, so both are refused. "0e-50" is exactly zero, so it is kept. Size 2
// is too narrow for a float.
INSTANTIATE_TEST_SUITE_P(
    Float, EncodeTest,
    ::testing::Values(
        Case{"1", 4, "float", {0x00, 0x00, 0x80, 0x3F}}, Case{"1.5", 4, "float", {0x00, 0x00, 0xC0, 0x3F}},
        Case{"-2", 4, "volatile float", {0x00, 0x00, 0x00, 0xC0}}, Case{".5", 4, "float", {0x00, 0x00, 0x00, 0x3F}},
        Case{"5.", 4, "float", {0x00, 0x00, 0xA0, 0x40}}, Case{"-0", 4, "float", {0x00, 0x00, 0x00, 0x80}},
        // exponent forms: the value written is the value typed
        Case{"1e3", 4, "float", {0x00, 0x00, 0x7A, 0x44}}, Case{"1E3", 4, "float", {0x00, 0x00, 0x7A, 0x44}},
        Case{"2.5e-1", 4, "float", {0x00, 0x00, 0x80, 0x3E}}, Case{"1e+38", 4, "float", {0x99, 0x76, 0x96, 0x7E}},
        // the largest single, written in full and as its shortest text; just past it rounds to infinity
        Case{"340282346638528859811704183484516925440", 4, "float", {0xFF, 0xFF, 0x7F, 0x7F}},
        Case{"3.4028235e38", 4, "float", {0xFF, 0xFF, 0x7F, 0x7F}},
        Case{"3.40282357e38", 4, "float", kRefused}, Case{"1e40", 4, "float", kRefused},
        Case{"-1e39", 4, "float", kRefused},
        // the smallest denormal holds; a smaller non-zero value would become 0
        Case{"1.4e-45", 4, "float", {0x01, 0x00, 0x00, 0x00}}, Case{"1e-50", 4, "float", kRefused},
        Case{"0e-50", 4, "float", {0x00, 0x00, 0x00, 0x00}},
        Case{"1-2", 4, "float", kRefused}, Case{"1.2.3", 4, "float", kRefused}, Case{"1e", 4, "float", kRefused},
        Case{"e5", 4, "float", kRefused}, Case{"-", 4, "float", kRefused}, Case{".", 4, "float", kRefused},
        Case{"inf", 4, "float", kRefused}, Case{"nan", 4, "float", kRefused}, Case{"1,5", 4, "float", kRefused},
        Case{"abc", 4, "float", kRefused}, Case{"1", 2, "float", kRefused}));

// "long double" contains "double", so it takes the Double rule at 8 bytes. "1.8e308" overflows and
// "1e-400" underflows. Size 4 is too narrow.
INSTANTIATE_TEST_SUITE_P(
    Double, EncodeTest,
    ::testing::Values(
        Case{"1", 8, "double", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        Case{"-0.5", 8, "double", {0, 0, 0, 0, 0, 0, 0xE0, 0xBF}},
        // 1e40 fits a double though not a single
        Case{"1e40", 8, "double", {0xA5, 0x5C, 0xC3, 0xF1, 0x29, 0x63, 0x3D, 0x48}},
        Case{"1.7976931348623157e308", 8, "double", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F}},
        Case{"1.8e308", 8, "double", kRefused}, Case{"4.9e-324", 8, "long double", {1, 0, 0, 0, 0, 0, 0, 0}},
        Case{"1e-400", 8, "double", kRefused}, Case{"-", 8, "double", kRefused},
        Case{"1e5.5", 8, "double", kRefused}, Case{"1", 4, "double", kRefused}));

TEST(WriteValidator, AcceptsWhatCanBecomeANumberOfTheType) {
  // Acceptable: a whole number of the type's form; Intermediate: a start of
  // one (Enter on it is refused with a message); Invalid: the keystroke is dropped.
  enum State { Invalid, Intermediate, Acceptable };
  struct Row {
    const char* type;
    const char* text;
    State state;
  };
  const Row rows[] = {
      {"unsigned int", "123", Acceptable}, {"unsigned int", "-1", Invalid},    {"unsigned int", "1.5", Invalid},
      {"unsigned int", "", Intermediate},  {"_Bool", "1", Acceptable},         {"float", "-1.5", Acceptable},
      {"float", "1e40", Acceptable},       {"float", "1e", Intermediate},      {"float", "-2.5E-", Intermediate},
      {"double", ".", Intermediate},       {"double", "1-2", Invalid},         {"double", "1e5e", Invalid},
      {"float", "1ex", Invalid},           {"short int", "-12", Acceptable},   {"short int", "-", Intermediate},
      {"short int", "1.5", Invalid},       {"short int", "1e3", Invalid},      {"long long unsigned int", "", Intermediate},
  };
  for (const Row& r : rows) {
    const QRegularExpression re(QRegularExpression::anchoredPattern(tarnvel::widgets::writeValidatorPattern(r.type)));
    // PartialPreferCompleteMatch reports a complete match when there is one, and a partial match
    // otherwise. "1e" is partial for float because exponent digits could still follow, whereas
    // "1ex" can never match.
    const auto full = re.match(r.text, 0, QRegularExpression::PartialPreferCompleteMatch);
    // Empty text counts as Intermediate, as QRegularExpressionValidator treats it, so Enter on an
    // empty cell is refused rather than ignored.
    const State got = full.hasMatch() ? Acceptable : full.hasPartialMatch() || !*r.text ? Intermediate : Invalid;
    EXPECT_EQ(got, r.state) << r.type << " / " << r.text;
  }
}

}  // namespace
