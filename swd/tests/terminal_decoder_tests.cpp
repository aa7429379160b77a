/*
 * Table-driven tests of TerminalDecoder. Each case feeds one decoder a series of passes, each a
 * byte string read in waveform or data mode. After each pass it checks that every list holds
 * exactly the expected numbers and texts, or that the pass throws DecodeError. After the last pass
 * it checks the carried-over bytes and the current terminal. Separate tests check the integer and
 * real token parsers and that the carry-over never grows past TerminalDecoder::kMaxCarryOver.
 */
#include <gtest/gtest.h>

#include <map>

#include "swd/TerminalDecoder.h"

namespace tarnvel::swd {
namespace {

// Short aliases so each table row fits on a line.
constexpr DisplayMode W = DisplayMode::Waveform;
constexpr DisplayMode D = DisplayMode::Data;

// '#' in the case texts stands for the marker byte 0xFF.
std::string m(std::string s) {
  // Every '#' becomes the marker, so a case cannot contain a literal '#' byte.
  for (char& c : s) {
    if (c == '#') c = kTerminalMarker;
  }
  return s;
}

// One call to Check_Data_RTT; a list missing from either map must come back empty, and when fails
// is set both maps are ignored.
struct Pass {
  DisplayMode mode;
  std::string input;
  bool fails;
  std::map<int, std::vector<Number>> numbers;
  std::map<int, std::vector<std::string>> texts;
};

// carryAfter and terminalAfter are checked once, after all passes, so they show the state a
// failing pass leaves behind.
struct Case {
  const char* name;
  std::vector<Pass> passes;
  std::string carryAfter;  // with '#' for the marker
  int terminalAfter;
};

const int64_t I = 0;  // keeps integer literals int64_t in the tables
// n and r fix which kind of Number an expected value is, from an int64_t or from a double, so a
// row can tell 123 from r(123).
Number n(int64_t v) {
  return v + I;
}
Number r(double v) {
  return v;
}

// gtest calls this to name a case in failure output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class DecoderTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderTable, DeliversCarriesAndTracksTerminal) {
  const Case& c = GetParam();
  TerminalDecoder decoder;
  for (size_t i = 0; i < c.passes.size(); ++i) {
    const Pass& pass = c.passes[i];
    SCOPED_TRACE("pass " + std::to_string(i));
    if (pass.fails) {
      // A failing pass still feeds the same decoder, so later passes test recovery from the error.
      EXPECT_THROW(decoder.Check_Data_RTT(m(pass.input), pass.mode), DecodeError);
      continue;
    }
    TerminalLists lists = decoder.Check_Data_RTT(m(pass.input), pass.mode);
    // Walking all kListCount lists, not just the expected ones, makes output in any unexpected
    // list a failure.
    for (int t = 0; t < kListCount; ++t) {
      auto nit = pass.numbers.find(t);
      EXPECT_EQ(lists.numbers[t], nit == pass.numbers.end() ? std::vector<Number>{} : nit->second)
          << "numbers of list " << t;
      auto tit = pass.texts.find(t);
      EXPECT_EQ(lists.texts[t], tit == pass.texts.end() ? std::vector<std::string>{} : tit->second)
          << "texts of list " << t;
    }
  }
  // The expected carry-over goes through m as well, because it is written with '#'.
  EXPECT_EQ(decoder.AfterData(), m(c.carryAfter));
  EXPECT_EQ(decoder.terminal(), c.terminalAfter);
}

// The expected values can be traced by hand: in "CharAfterDigitSkipped" the byte after terminal
// digit 1 is skipped, so "#112 -3" yields 2 and -3 on list 1. In "UntaggedCarriesShortLastToken"
// the token 5 is held back, and the next pass's 6 joins it to form 56.
const Case kCases[] = {
    {"TaggedNumbers", {{W, "#1 12 -3 4.5#2", false, {{1, {n(12), n(-3), r(4.5)}}}, {}}}, "#2", 1},
    {"CharAfterDigitSkipped", {{W, "#112 -3#0", false, {{1, {n(2), n(-3)}}}, {}}}, "#0", 1},
    {"TaggedText", {{D, "#2:hello#0", false, {}, {{2, {":hello"}}}}}, "#0", 2},
    {"EmptyTextSegment", {{D, "#3#0", false, {}, {{3, {""}}}}}, "#0", 3},
    {"EmptyNumberSegment", {{W, "#3#0", false, {}, {}}}, "#0", 3},
    {"SegmentWaitsForNextMarker",
     {{D, "#5ab", false, {}, {}}, {D, "cd#0", false, {}, {{5, {"abcd"}}}}},
     "#0",
     5},
    {"BeforeFirstMarkerDropped", {{W, "xyz#1 5#0", false, {{1, {n(5)}}}, {}}}, "#0", 1},
    {"SeveralSegmentsLowerCaseDigit",
     {{W, "#a 1 2#3 -1.5e-3 +7#A 9#f", false, {{10, {n(1), n(2), n(9)}}, {3, {r(-1.5e-3), n(7)}}}, {}}},
     "#f",
     10},
    {"LineEndsStayInTokensAndAreTrimmed", {{W, "#1 5\r\n 6\t#0", false, {{1, {n(5), n(6)}}}, {}}}, "#0", 1},
    {"DataLineEndsKept", {{D, "#1a\r\nb#0", false, {}, {{1, {"a\r\nb"}}}}}, "#0", 1},
    {"MarkerAsTerminalDigitFails", {{W, "##1 5#0", true, {}, {}}}, "", kUntagged},
    {"BadTokenInSegmentFails", {{W, "#1 5#4 1 zz#0", true, {}, {}}}, "", 4},
    {"ExponentWithoutPointIsNoInteger", {{W, "#1 1e5#0", true, {}, {}}}, "", 1},
    {"UntaggedCarriesShortLastToken",
     {{W, "12 34 5", false, {{kUntagged, {n(12), n(34)}}}, {}},
      {W, "6 78 ", false, {{kUntagged, {n(56), n(78)}}}, {}}},
     "",
     kUntagged},
    {"UntaggedSignsIgnoredInLength",
     {{W, "-12 -34 56", false, {{kUntagged, {n(-12), n(-34), n(56)}}}, {}}},
     "",
     kUntagged},
    {"UntaggedReferenceFromSecondToken",
     {{W, "1.5 2.25 3.75", false, {{kUntagged, {r(2.25), r(3.75)}}}, {}}},
     "",
     kUntagged},
    {"UntaggedIntegerBecomesRealAfterRealSecond",
     {{W, "123 1.5 456", false, {{kUntagged, {r(123), r(1.5), r(456)}}}, {}}},
     "",
     kUntagged},
    {"UntaggedLoneTokenJoinsNext",
     {{W, "12 ", false, {}, {}}, {W, "34 56 ", false, {{kUntagged, {n(56)}}}, {}}},
     "",
     kUntagged},
    {"UntaggedBadTokenFails", {{W, "12 ab", true, {}, {}}}, "", kUntagged},
    {"UntaggedData", {{D, "x", false, {}, {}}, {D, "xy", false, {}, {{kUntagged, {"xy"}}}}}, "", kUntagged},
    {"UntaggedAfterFailureGoesToLastTerminal",
     {{W, "#4 1 zz#0", true, {}, {}}, {W, "7 8 ", false, {{4, {n(7), n(8)}}}, {}}},
     "",
     4},
    {"ModeChangeKeepsCarryOver",
     {{W, "#2 1", false, {}, {}}, {D, " 2#0", false, {}, {{2, {" 1 2"}}}}},
     "#0",
     2},
    {"HighBytesArePlainCharacters", {{D, "#1\xC8\xC9#0", false, {}, {{1, {"\xC8\xC9"}}}}}, "#0", 1},
};

// Test names come from the case names, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, DecoderTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumberConversion, IntegersAndReals) {
  struct {
    const char* token;
    bool integerOk;
    int64_t integer;
    bool realOk;
    double real;
  } cases[] = {
      {"42", true, 42, true, 42},
      {"+42", true, 42, true, 42},
      {"-0", true, 0, true, -0.0},
      {"\n-7\r", true, -7, true, -7},
      {"9223372036854775807", true, INT64_MAX, true, 9223372036854775807.0},
      {"9223372036854775808", false, 0, true, 9223372036854775808.0},
      {"+-5", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"1.", false, 0, true, 1},
      {".5", false, 0, true, 0.5},
      {"-2.5E+2", false, 0, true, -250},
      {".", false, 0, false, 0},
      {"1.5e", false, 0, false, 0},
      {"nan.", false, 0, false, 0},
      {"inf", false, 0, false, 0},
      {"0x1.8p3", false, 0, false, 0},
      {"1.5.2", false, 0, false, 0},
      {"1 2", false, 0, false, 0},
  };
  // Both parsers see every token. A parsed value is compared only when its parse is expected to
  // succeed, so i and d may hold anything after a rejected token.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    int64_t i = 0;
    double d = 0;
    EXPECT_EQ(parseInteger(c.token, &i), c.integerOk);
    if (c.integerOk) {
      EXPECT_EQ(i, c.integer);
    }
    EXPECT_EQ(parseReal(c.token, &d), c.realOk);
    if (c.realOk) {
      // EXPECT_DOUBLE_EQ accepts -0.0 for 0, so the "-0" row does not check the sign of zero.
      EXPECT_DOUBLE_EQ(d, c.real);
    }
  }
}

TEST(TerminalDecoder, CarryOverStaysBounded) {
  // A segment whose closing marker never comes, and a token whose space never
  // comes: the carry-over is dropped once it passes the limit.
  for (DisplayMode mode : {W, D}) {
    TerminalDecoder decoder;
    // An open segment on terminal 1 whose closing marker never arrives, so every later chunk is
    // carry-over.
    decoder.Check_Data_RTT(m("#1"), mode);
    std::string chunk(64 * 1024, 'a');
    // The size is checked before each 64 KiB chunk, and once more after the loop, until more than
    // kMaxCarryOver bytes have gone in.
    for (size_t total = 0; total <= TerminalDecoder::kMaxCarryOver; total += chunk.size()) {
      EXPECT_LE(decoder.AfterData().size(), TerminalDecoder::kMaxCarryOver);
      decoder.Check_Data_RTT(chunk, mode);
    }
    EXPECT_LE(decoder.AfterData().size(), TerminalDecoder::kMaxCarryOver);
  }
  TerminalDecoder untagged;
  // One endless digit token with no space to end it, fed up to twice the limit, so the untagged
  // path must also drop its carry-over.
  std::string digits(64 * 1024, '7');
  for (size_t total = 0; total <= 2 * TerminalDecoder::kMaxCarryOver; total += digits.size()) {
    untagged.Check_Data_RTT(digits, W);
    EXPECT_LE(untagged.AfterData().size(), TerminalDecoder::kMaxCarryOver);
  }
}

}  // namespace
}  // namespace tarnvel::swd
