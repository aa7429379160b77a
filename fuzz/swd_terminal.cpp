// Fuzz harness of the SWD terminal decoder. The input's first byte picks the
// display mode; the rest is the print stream, cut into passes at each 0xFE
// byte. A pass either decodes or throws DecodeError; the carry-over stays
// within its bound and the terminal within 0..16.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Driver.h"
#include "swd/TerminalDecoder.h"

using namespace tarnvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const swd::DisplayMode mode = data[0] & 1 ? swd::DisplayMode::Data : swd::DisplayMode::Waveform;
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  swd::TerminalDecoder dec;
  size_t start = 0;
  while (start <= stream.size()) {
    size_t end = stream.find('\xFE', start);
    if (end == std::string::npos) end = stream.size();
    try {
      dec.Check_Data_RTT(stream.substr(start, end - start), mode);
    } catch (const swd::DecodeError&) {
    }
    if (dec.AfterData().size() > swd::TerminalDecoder::kMaxCarryOver) std::abort();
    if (dec.terminal() < 0 || dec.terminal() > swd::kUntagged) std::abort();
    start = end + 1;
  }
  return 0;
}

#ifndef TARNVEL_LIBFUZZER
int main(int argc, char** argv) {
  using namespace std::string_literals;
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return tarnvel::fuzz::drive(argc, argv,
                              {bytes("\x00"s + "1 2.5 -3e2 \xFF" "1" "4 5 \xFE" "6 \xFF" "f7 "),
                               bytes("\x01"s + "hello\xFF" "3" "text\xFE" "more\xFF" "x")},
                              4096);
}
#endif
