/*
 * Decodes text read from terminal output into per-terminal lists of numbers or texts.
 * Check_Data_RTT prepends the carry-over in AfterData_ from the previous call. It then uses tagged
 * decoding when a terminal marker appears, and otherwise untagged waveform or data decoding. Each
 * decoder leaves an unfinished tail in AfterData_ for the next call, and terminal_ keeps the last
 * tagged terminal so later untagged input goes there. parseInteger and parseReal accept only
 * signed decimal forms; parseReal also accepts an exponent.
 */
#include "swd/TerminalDecoder.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tarnvel::swd {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The token without whitespace at either end.
std::pair<const char*, const char*> trimmed(const std::string& token) {
  const char* b = token.data();
  const char* e = b + token.size();
  while (b < e && isBlank(*b)) ++b;
  while (e > b && isBlank(e[-1])) --e;
  return {b, e};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Space-separated tokens, empty ones dropped.
std::vector<std::string> splitTokens(const char* b, const char* e) {
  std::vector<std::string> tokens;
  while (b < e) {
    // Only a space ends a token. Other whitespace stays inside the token and is trimmed from its
    // ends when parsed.
    const char* s = static_cast<const char*>(std::memchr(b, ' ', static_cast<size_t>(e - b)));
    if (!s) s = e;
    if (s > b) tokens.emplace_back(b, s);
    b = s + 1;
  }
  return tokens;
}

size_t lengthWithoutSigns(const std::string& token) {
  size_t n = 0;
  // Signs are not counted, so "-12" and "12" both have length 2.
  for (char c : token) n += (c != '+' && c != '-');
  return n;
}

bool hasPoint(const std::string& token) {
  return token.find('.') != std::string::npos;
}

Number convert(const std::string& token, bool asReal) {
  if (asReal) {
    double d;
    if (parseReal(token, &d)) return d;
  } else {
    int64_t i;
    if (parseInteger(token, &i)) return i;
  }
  // A token that fails to parse throws DecodeError naming the token; it is not skipped.
  throw DecodeError("not a number: " + token);
}

}  // namespace

bool TerminalLists::empty() const {
  for (int i = 0; i < kListCount; ++i) {
    if (!numbers[i].empty() || !texts[i].empty()) return false;
  }
  return true;
}

bool parseInteger(const std::string& token, int64_t* out) {
  auto [b, e] = trimmed(token);
  const char* digits = (b < e && (*b == '+' || *b == '-')) ? b + 1 : b;
  // A digit must follow the optional sign, so "+" and "-x" fail. from_chars must then consume the
  // whole trimmed token, so "12a" fails, and so does a value out of int64 range, through its error
  // code.
  if (digits == e || !isDigit(*digits)) return false;
  if (*b == '+') ++b;  // from_chars takes '-' but not '+'
  auto r = std::from_chars(b, e, *out, 10);
  return r.ec == std::errc() && r.ptr == e;
}

bool parseReal(const std::string& token, double* out) {
  auto [b, e] = trimmed(token);
  const char* p = b;
  if (p < e && (*p == '+' || *p == '-')) ++p;
  // number keeps a leading '-' for from_chars but drops a '+'.
  const char* number = (b < e && *b == '+') ? b + 1 : b;
  // Check the plain decimal form first: from_chars alone would also take
  // "inf", "nan" and a second sign.
  size_t digits = 0;
  while (p < e && isDigit(*p)) ++p, ++digits;
  if (p < e && *p == '.') {
    ++p;
    while (p < e && isDigit(*p)) ++p, ++digits;
  }
  // At least one digit must appear around the point, so "." and "-" fail while ".5" and "5." pass.
  if (digits == 0) return false;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    // An exponent needs at least one digit, so "1e" and "1e+" fail.
    if (p == e || !isDigit(*p)) return false;
    while (p < e && isDigit(*p)) ++p;
  }
  if (p != e) return false;
  auto r = std::from_chars(number, e, *out, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == e;
}

TerminalLists TerminalDecoder::Check_Data_RTT(const std::string& chars, DisplayMode mode) {
  std::string text;
  text.reserve(AfterData_.size() + chars.size());
  text += AfterData_;
  text += chars;

  TerminalLists out;
  if (text.find(kTerminalMarker) != std::string::npos) {
    decodeTagged(text, mode, &out);
  } else if (mode == DisplayMode::Waveform) {
    decodeUntaggedWaveform(text, &out);
  } else {
    decodeUntaggedData(text, &out);
  }
  // A carry-over longer than kMaxCarryOver is dropped, so input that never completes cannot grow
  // it without bound.
  if (AfterData_.size() > kMaxCarryOver) AfterData_.clear();
  return out;
}

void TerminalDecoder::decodeTagged(const std::string& text, DisplayMode mode, TerminalLists* out) {
  size_t p = text.find(kTerminalMarker);
  for (;;) {
    // The character right after a marker is the terminal digit, never a marker.
    size_t q = text.find(kTerminalMarker, p + 2);
    if (q == std::string::npos) {
      // With no later marker the segment may still be arriving, so everything from this marker on
      // is held for the next call.
      AfterData_.assign(text, p, std::string::npos);
      return;
    }
    AfterData_.clear();
    // A hex digit gives 0–15; any other character throws DecodeError before terminal_ changes.
    int t = hexValue(text[p + 1]);
    if (t < 0) throw DecodeError("bad terminal digit");
    terminal_ = t;
    // The waveform display skips the character after the terminal digit.
    size_t start = p + (mode == DisplayMode::Waveform ? 3 : 2);
    if (mode == DisplayMode::Waveform) {
      if (start < q) {
        for (const std::string& token : splitTokens(text.data() + start, text.data() + q)) {
          // Each token is parsed as a real when it contains a point and as an integer otherwise.
          out->numbers[t].push_back(convert(token, hasPoint(token)));
        }
      }
    } else {
      // In data mode the raw text between the terminal digit and the next marker is kept
      // unchanged, spaces and newlines included.
      out->texts[t].emplace_back(text, start, q - start);
    }
    p = q;
  }
}

void TerminalDecoder::decodeUntaggedWaveform(const std::string& text, TerminalLists* out) {
  std::vector<std::string> tokens = splitTokens(text.data(), text.data() + text.size());
  if (tokens.empty()) return;
  if (tokens.size() == 1) {
    // A lone token may be a number still being printed, so it is held whole and not parsed.
    AfterData_ = tokens[0];
    return;
  }
  // Tokens as long as the second one are complete; a shorter or longer last
  // token is the start of a number still being printed.
  const size_t reference = lengthWithoutSigns(tokens[1]);
  const bool secondReal = hasPoint(tokens[1]);
  std::vector<Number>& list = out->numbers[terminal_];
  for (const std::string& token : tokens) {
    // For example, tokens "12", "34" and "5" give a reference of 2: 12 and 34 are parsed, and "5"
    // is held in AfterData_.
    if (lengthWithoutSigns(token) == reference) {
      AfterData_.clear();
      // If the second token has a point, every token is read as a real.
      list.push_back(convert(token, secondReal || hasPoint(token)));
    } else {
      AfterData_ = token;
    }
  }
}

void TerminalDecoder::decodeUntaggedData(const std::string& text, TerminalLists* out) {
  // A chunk of one character or less is not stored, and in data mode nothing is ever carried over.
  if (text.size() > 1) out->texts[terminal_].push_back(text);
  AfterData_.clear();
}

}  // namespace tarnvel::swd
