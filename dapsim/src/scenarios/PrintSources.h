// What the simulated print firmware prints, message by message. Every source
// is deterministic: the same kind and seed give the same byte stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarnvel::dapsim {

class PrintSource {
 public:
  virtual ~PrintSource() = default;
  // The next message, with its terminal marker bytes where it has one.
  virtual std::string next() = 0;
};

// Marker byte and hex digit that switch to terminal `t` (0..15).
std::string terminalSwitch(int t);

// One sample per terminal and message, rotating over `terminals` terminals:
// signed integers and reals (sine, ramp, cosine, noisy square), e.g.
// "\xFF" "0 -734", "\xFF" "1 0.512". The character after the digit is a space.
std::unique_ptr<PrintSource> numberSource(int terminals = 4, uint32_t seed = 1);
// Text lines per terminal ("\xFF" "3" "[T3] message 12: ...\n").
std::unique_ptr<PrintSource> textSource(int terminals = 4, uint32_t seed = 1);
// Numbers without any marker, space-separated, all with the same digit count
// ("-00734 00512 "), as a firmware that never selects a terminal prints.
std::unique_ptr<PrintSource> untaggedSource(uint32_t seed = 1);
// Long text bursts of 1 to 8 KiB on rotating terminals, each starting with its
// sequence number: they wrap small rings several times each.
std::unique_ptr<PrintSource> burstSource(uint32_t seed = 1);
// The demo: curves on terminals 0..3 every message, and now and then a status
// line on terminals 4..6 (shown as coloured text in the data display).
std::unique_ptr<PrintSource> demoSource(uint32_t seed = 1);

}  // namespace tarnvel::dapsim
