// Splits the print stream of the target's up buffer into 16 terminals plus the
// untagged input. The byte 0xFF followed by one hexadecimal digit switches the
// terminal; in the waveform display the payloads are space-separated numbers,
// in the data display they are texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tarnvel::swd {

// Display mode texts of the tab's display box.
inline constexpr char kWaveformDisplay[] = "波形显示";
inline constexpr char kDataDisplay[] = "数据显示";

enum class DisplayMode { Waveform, Data };

inline constexpr char kTerminalMarker = '\xFF';
inline constexpr int kTerminalCount = 16;
// Index of the untagged list and the value of `terminal` before any segment.
inline constexpr int kUntagged = 16;
inline constexpr int kListCount = 17;

// A decoded number: integers stay integers, tokens with a point are reals.
using Number = std::variant<int64_t, double>;

// One decoding's result: index 0..15 the terminals, 16 the untagged input.
// Only `numbers` is used in the waveform display and only `texts` in the data
// display. Texts hold one char per target byte (ISO 8859-1).
struct TerminalLists {
  std::array<std::vector<Number>, kListCount> numbers;
  std::array<std::vector<std::string>, kListCount> texts;
  bool empty() const;
};

// Thrown when a token does not convert or a terminal digit is not hexadecimal;
// nothing of the pass is delivered then.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Number conversion of the waveform display. Whitespace at either end is
// ignored; an integer is [+-]digits (64-bit), a real [+-]digits[.digits][e[+-]digits].
bool parseInteger(const std::string& token, int64_t* out);
bool parseReal(const std::string& token, double* out);

class TerminalDecoder {
 public:
  // The carry-over never grows past this: a segment or token that has not
  // ended after this many characters is dropped, so a stream that never sends
  // the next marker (or the next space) cannot make it grow without bound.
  static constexpr size_t kMaxCarryOver = 1 << 20;

  // Decodes the carry-over followed by `chars` (one pass's bytes). Updates the
  // carry-over and the current terminal; throws DecodeError on a bad token or
  // terminal digit, leaving the carry-over empty and the terminal at the value
  // it had reached.
  TerminalLists Check_Data_RTT(const std::string& chars, DisplayMode mode);

  const std::string& AfterData() const { return AfterData_; }
  int terminal() const { return terminal_; }

 private:
  void decodeTagged(const std::string& text, DisplayMode mode, TerminalLists* out);
  void decodeUntaggedWaveform(const std::string& text, TerminalLists* out);
  void decodeUntaggedData(const std::string& text, TerminalLists* out);

  std::string AfterData_;
  int terminal_ = kUntagged;
};

}  // namespace tarnvel::swd
