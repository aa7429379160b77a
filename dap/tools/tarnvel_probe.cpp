// tarnvel-probe: the probe host library from the command line.
//
//   tarnvel-probe [options] list
//   tarnvel-probe [options] read ADDR LEN
//   tarnvel-probe [options] write ADDR HEX
//   tarnvel-probe [options] bench [LEN [ADDR]]
//
// Probes are found as the tabs find them: USB CMSIS-DAP probes plus the
// network probes of Probe/network_probes in ./config.ini.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "dap/CortexM.h"
#include "dap/Probe.h"

using namespace tarnvel;

namespace {

// Prints to stderr; callers return 2 after it for misuse and 0 for --help.
void usage() {
  std::fprintf(stderr,
               "usage: tarnvel-probe [--probe HOST:PORT] [--name PRODUCT] [--clock HZ] [--reset]\n"
               "                     list | read ADDR LEN | write ADDR HEX | bench [LEN [ADDR]]\n"
               "  --probe HOST:PORT  use this network probe instead of the probe list\n"
               "  --name PRODUCT     the listed probe with this product name (default: the first)\n"
               "  --clock HZ         SWD clock (default 1000000)\n"
               "  --reset            pulse the target's nRESET after opening the probe\n");
}

// Base 0 in strtoull takes "0x100" as 256, "0100" as octal 64 and "100" as decimal. A leading '-'
// is rejected because strtoull would otherwise wrap it into a huge value. On any failure `out` is
// left unchanged.
bool parseNumber(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // A nonzero errno (overflow), trailing text such as "12k", or a value above `max` all fail.
  if (errno || *end || v > max) return false;
  out = v;
  return true;
}

// Accepts one optional 0x prefix after leading spaces and ignores space, colon and underscore
// separators. For example, "0x de:ad_be ef" gives DE AD BE EF. Bytes are appended to `out` only
// after every character has been checked.
bool parseHex(std::string text, std::vector<uint8_t>& out) {
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '_') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  // An odd digit count such as "abc" would leave half a byte, so it fails, as does empty input.
  if (digits.empty() || digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

void hexDump(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t line = 0; line < bytes.size(); line += 16) {
    std::printf("%08X:", unsigned(address + line));
    std::string ascii;
    for (size_t i = line; i < line + 16; ++i) {
      if (i < bytes.size()) {
        std::printf(" %02X", bytes[i]);
        // Only printable ASCII (0x20 to 0x7E) is shown as a character; everything else is shown as
        // '.'.
        ascii.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : '.');
      } else {
        std::printf("   ");
      }
    }
    std::printf("  %s\n", ascii.c_str());
  }
}

// Turns the Qt settings list into the plain strings that enumerateProbes takes.
std::vector<std::string> networkProbeSetting() {
  std::vector<std::string> entries;
  for (const QString& entry : tarnvel::common::settings::list("Probe/network_probes")) {
    entries.push_back(entry.toStdString());
  }
  return entries;
}

// Each member refers to the one before it: dp to the probe's link, ap to dp, core to ap. Members
// are destroyed in reverse order of declaration, so the core goes first and the probe last.
struct Target {
  std::shared_ptr<dap::Probe> probe;
  std::unique_ptr<dap::DebugPort> dp;
  std::unique_ptr<dap::MemAp> ap;
  std::unique_ptr<dap::CortexM> core;
};

// Builds the stack in a fixed order: create the session, open the probe, optionally assert reset,
// set the SWD clock, then init the DP and power it up, init access port 0, and init the core. Any
// exception propagates to main's catch.
Target connect(std::shared_ptr<dap::Probe> probe, uint32_t clock, bool reset) {
  Target t;
  t.probe = std::move(probe);
  dap::Session& session = t.probe->createSession();
  t.probe->open();
  if (reset) t.probe->assertReset(true);
  t.probe->setClock(clock);
  t.dp = std::make_unique<dap::DebugPort>(t.probe->link());
  t.dp->init();
  t.dp->powerUp();
  t.ap = std::make_unique<dap::MemAp>(*t.dp, 0);
  t.ap->init();
  t.core = std::make_unique<dap::CortexM>(session, *t.ap);
  t.core->init();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string probeAddress, productName;
  uint64_t clock = 1000000;
  bool reset = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A value option with nothing after it falls through to `args`, where it becomes the command
    // and ends in usage.
    if ((a == "--probe" || a == "--name" || a == "--clock") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (a == "--probe") probeAddress = value;
      if (a == "--name") productName = value;
      // The clock must be between 1 and 100000000 Hz.
      if (a == "--clock" && (!parseNumber(value, 100000000, clock) || clock == 0)) {
        std::fprintf(stderr, "bad clock: %s\n", value.c_str());
        return 2;
      }
    } else if (a == "--reset") {
      reset = true;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) {
    usage();
    return 2;
  }
  const std::string command = args[0];

  try {
    std::shared_ptr<dap::Probe> chosen;
    if (!probeAddress.empty()) {
      // An explicit address is asked directly, with a 1 s bound, and skips the probe list.
      chosen = dap::queryNetworkProbe(probeAddress, std::chrono::milliseconds(1000));
      if (!chosen) {
        std::fprintf(stderr, "no CMSIS-DAP probe answers at %s\n", probeAddress.c_str());
        return 1;
      }
    }
    // Prints product name and id separated by a tab; with --probe only that one probe is listed.
    if (command == "list") {
      const dap::ProbeList probes =
          chosen ? dap::ProbeList{chosen} : dap::enumerateProbes(networkProbeSetting());
      for (const auto& p : probes) std::printf("%s\t%s\n", p->productName().c_str(), p->id().c_str());
      return 0;
    }
    if (!chosen) {
      // Without --name, `!chosen` is true only for the first probe, so the first probe is kept.
      // With --name, each match overwrites `chosen`, so the last match is kept.
      for (const auto& p : dap::enumerateProbes(networkProbeSetting())) {
        // Like the tabs' probe list: the last probe of a product name wins.
        if (productName.empty() ? !chosen : p->productName() == productName) chosen = p;
      }
      if (!chosen) {
        std::fprintf(stderr, productName.empty() ? "no CMSIS-DAP probe found\n" : "no probe named %s\n",
                     productName.c_str());
        return 1;
      }
    }

    uint64_t address = 0, length = 0;
    // ADDR must fit in 32 bits and LEN may be at most the MEM-AP's transfer limit. Any malformed
    // argument falls through to usage.
    if (command == "read" && args.size() == 3 && parseNumber(args[1], 0xFFFFFFFF, address) &&
        parseNumber(args[2], dap::MemAp::kMaxTransferBytes, length)) {
      Target t = connect(chosen, uint32_t(clock), reset);
      hexDump(uint32_t(address), t.core->read(uint32_t(address), size_t(length)));
    } else if (command == "write" && args.size() == 3 && parseNumber(args[1], 0xFFFFFFFF, address)) {
      std::vector<uint8_t> bytes;
      if (!parseHex(args[2], bytes)) {
        std::fprintf(stderr, "bad hex bytes: %s\n", args[2].c_str());
        return 2;
      }
      Target t = connect(chosen, uint32_t(clock), reset);
      t.core->writeBytes(uint32_t(address), bytes.data(), bytes.size());
      std::printf("wrote %zu bytes at 0x%08X\n", bytes.size(), unsigned(address));
    } else if (command == "bench" && args.size() <= 3 &&
               (args.size() < 2 || parseNumber(args[1], dap::MemAp::kMaxTransferBytes, length)) &&
               (args.size() < 3 || parseNumber(args[2], 0xFFFFFFFF, address))) {
      // Reads LEN bytes (64 KiB) at ADDR (the usual RAM start) for a second.
      if (args.size() < 2) length = 64 * 1024;
      if (args.size() < 3) address = 0x20000000;
      Target t = connect(chosen, uint32_t(clock), reset);
      std::vector<uint8_t> buffer(length);
      const auto start = std::chrono::steady_clock::now();
      size_t reads = 0;
      double seconds = 0;
      // The do-while guarantees at least one read even if a single read takes over a second. The
      // rate is reported with 1 KB = 1024 bytes.
      do {
        t.core->read(uint32_t(address), buffer.data(), buffer.size());
        ++reads;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      } while (seconds < 1.0);
      std::printf("read %zu x %llu bytes in %.3f s: %.1f KB/s\n", reads, (unsigned long long)length, seconds,
                  reads * double(length) / 1024 / seconds);
    } else {
      usage();
      return 2;
    }
    // Reached only after a command succeeds; the error path returns without this close.
    chosen->close();
  } catch (const dap::Error& e) {
    // The detail only when it says more than the failure's text.
    const std::string text = dap::failureText(e);
    // Prints e.what() in parentheses only when it differs from the failure text.
    if (text == e.what()) {
      std::fprintf(stderr, "%s\n", text.c_str());
    } else {
      std::fprintf(stderr, "%s (%s)\n", text.c_str(), e.what());
    }
    return 1;
  }
  return 0;
}
