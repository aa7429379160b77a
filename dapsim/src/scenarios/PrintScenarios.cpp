// The print firmware scenarios, by name. Arguments: see PrintFirmware::parseOptions.
#include <cstdlib>

#include "PrintFirmware.h"
#include "dapsim/Scenario.h"

namespace tarnvel::dapsim {
namespace {

// Reads one unsigned value from the comma-separated arguments. A match counts only at the very
// start or right after a comma, so for key "d" in "seed=3,d=5" the hit inside "seed=" is skipped
// and the search goes on to ",d=". A key that is absent returns `fallback`.
uint32_t argument(const std::string& args, const std::string& key, uint32_t fallback) {
  const std::string prefix = key + "=";
  size_t at = args.find(prefix);
  while (at != std::string::npos && at != 0 && args[at - 1] != ',') at = args.find(prefix, at + 1);
  if (at == std::string::npos) return fallback;
  // strtoul with base 0 takes decimal, 0x-prefixed hex or leading-zero octal, and it stops at the
  // next comma by itself.
  return uint32_t(std::strtoul(args.c_str() + at + prefix.size(), nullptr, 0));
}

template <typename MakeSource>
FirmwareFactory factory(MakeSource make, uint32_t defaultPeriod) {
  // Every call builds its own options and its own source, so each firmware made from one
  // registration starts the same deterministic stream from the beginning.
  return [make, defaultPeriod](const std::string& args) -> std::unique_ptr<Firmware> {
    std::string error;
    PrintFirmware::Options options = PrintFirmware::parseOptions(args, &error);
    // Arguments that parseOptions rejects produce no firmware at all.
    if (!error.empty()) return nullptr;
    // The scenario's default pause applies only when period_us is absent. For example, print_text
    // pauses 2000 µs after each message unless the arguments name another period.
    if (args.find("period_us=") == std::string::npos) options.periodMicros = defaultPeriod;
    const uint32_t seed = argument(args, "seed", 1);
    // terminals defaults to 4; the number and text sources clamp it to 1..16, and the untagged,
    // burst and demo makers ignore it.
    const int terminals = int(argument(args, "terminals", 4));
    return std::make_unique<PrintFirmware>(make(terminals, seed), options);
  };
}

ScenarioRegistration numbers("print_numbers",
                             "print firmware: signed integers and reals on several terminals",
                             factory([](int t, uint32_t s) { return numberSource(t, s); }, 200));
ScenarioRegistration text("print_text", "print firmware: text messages per terminal",
                          factory([](int t, uint32_t s) { return textSource(t, s); }, 2000));
ScenarioRegistration untagged("print_untagged", "print firmware: numbers without terminal markers",
                              factory([](int, uint32_t s) { return untaggedSource(s); }, 200));
ScenarioRegistration burst("print_burst", "print firmware: long text bursts that wrap the ring many times",
                           factory([](int, uint32_t s) { return burstSource(s); }, 0));
ScenarioRegistration demo("print_demo", "print firmware demo: curves on terminals 0-3, status text on 4-6",
                          factory([](int, uint32_t s) { return demoSource(s); }, 250));

}  // namespace
}  // namespace tarnvel::dapsim
