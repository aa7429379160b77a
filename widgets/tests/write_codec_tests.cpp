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

QByteArray toBytes(const std::vector<int>& v) {
  QByteArray out;
  for (int b : v) out.append(static_cast<char>(b));
  return out;
}

class EncodeTest : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeTest, EncodesLittleEndian) {
  const Case& c = GetParam();
  EXPECT_EQ(tarnvel::encodeWriteValue(c.text, c.size, c.type).toHex(' '), toBytes(c.bytes).toHex(' '))
      << c.text << " size " << c.size << " " << c.type;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeTest,
    ::testing::Values(
        // unsigned: the low `size` bytes
        Case{"4660", 2, "unsigned short", {0x34, 0x12}}, Case{"300", 1, "unsigned char", {0x2C}},
        Case{"3000000000", 4, "unsigned int", {0x00, 0x5E, 0xD0, 0xB2}},
        Case{"4294967295", 4, "unsigned int", {0xFF, 0xFF, 0xFF, 0xFF}},
        Case{"4294967296", 4, "unsigned int", {}}, Case{"4294967296", 2, "unsigned short", {}},
        Case{"00000000", 4, "unsigned int", {0, 0, 0, 0}},
        // 8-byte cells get every byte over the full range
        Case{"4294967296", 8, "long long unsigned int", {0, 0, 0, 0, 1, 0, 0, 0}},
        Case{"18446744073709551615", 8, "long long unsigned int", {255, 255, 255, 255, 255, 255, 255, 255}},
        Case{"18446744073709551616", 8, "long long unsigned int", {}},
        Case{"-9223372036854775808", 8, "long long int", {0, 0, 0, 0, 0, 0, 0, 0x80}},
        Case{"-2", 8, "long long int", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // signed: 32-bit two's complement, low `size` bytes
        Case{"-2", 4, "int", {0xFE, 0xFF, 0xFF, 0xFF}}, Case{"-1", 1, "char", {0xFF}},
        Case{"70000", 2, "short int", {0x70, 0x11}}, Case{"3000000000", 4, "int", {}},
        Case{"-2147483648", 4, "long int", {0x00, 0x00, 0x00, 0x80}}, Case{"-2147483649", 4, "int", {}},
        Case{"-", 4, "int", {}}, Case{"1-2", 4, "int", {}}, Case{"", 4, "int", {}},
        Case{"1", 1, "_Bool", {0x01}}, Case{"2", 4, "enum mode", {0x02, 0, 0, 0}},
        // float and double
        Case{"1", 4, "float", {0x00, 0x00, 0x80, 0x3F}}, Case{"1.5", 4, "float", {0x00, 0x00, 0xC0, 0x3F}},
        Case{"-2", 4, "volatile float", {0x00, 0x00, 0x00, 0xC0}}, Case{"1-2", 4, "float", {}},
        Case{"1.2.3", 4, "float", {}}, Case{"1e39", 4, "float", {}},
        Case{"340282346638528859811704183484516925440", 4, "float", {0xFF, 0xFF, 0x7F, 0x7F}},
        Case{"1", 8, "double", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        Case{"-0.5", 8, "double", {0, 0, 0, 0, 0, 0, 0xE0, 0xBF}}, Case{"-", 8, "double", {}}));

TEST(WriteValidator, PatternFollowsTheTypeName) {
  struct Row {
    const char* type;
    const char* text;
    bool accepted;
  };
  const Row rows[] = {
      {"unsigned int", "123", true},
      {"unsigned int", "-1", false},
      {"unsigned int", "1.5", false},
      {"float", "-1.5", true},
      {"double", "1-2", true},
      {"float", "1e3", false},
      {"short int", "-12", true},
      {"short int", "1.5", false},
      {"long long unsigned int", "", false},
      {"volatile unsigned char", "7", true},
  };
  for (const Row& r : rows) {
    const QRegularExpression re(QRegularExpression::anchoredPattern(tarnvel::writeValidatorPattern(r.type)));
    EXPECT_EQ(re.match(r.text).hasMatch(), r.accepted) << r.type << " / " << r.text;
  }
}

}  // namespace
