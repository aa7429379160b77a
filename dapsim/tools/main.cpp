// tarnvel-dapsim: the simulated CMSIS-DAP probe behind TCP, for running the tool
// and the probe library against a target without hardware.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dapsim/EmulatedCore.h"
#include "dapsim/PaceReport.h"
#include "dapsim/Scenario.h"
#include "dapsim/Server.h"
#include "dapsim/UsbProbe.h"

using namespace tarnvel;

namespace {

// Printed to stdout for --help, and to stderr after an unknown option.
void usage(std::ostream& out) {
  out << "usage: tarnvel-dapsim [options]\n"
         "  --model hid|bulk        probe model (default hid: 64-byte packets, 1 ms;\n"
         "                          bulk: 512-byte packets, 4 in flight, 125 us)\n"
         "  --port N                TCP port (default 4441; 0 picks a free one)\n"
         "  --bind ADDR             IPv4 address to listen on (default 127.0.0.1)\n"
         "  --memory SPEC           memory map START:SIZE[:ro],... (default\n"
         "                          0x08000000:512K:ro,0x20000000:128K)\n"
         "  --scenario NAME[:ARGS]  firmware to run beside the target (repeatable: each\n"
         "                          runs on its own thread)\n"
         "  --list-scenarios        print the scenarios and exit\n"
         "  --firmware IMAGE.elf    run the image on an emulated Cortex-M4F core whose flash\n"
         "                          and RAM are the target's memory (loadable segments\n"
         "                          programmed at their load addresses)\n"
         "  --core-mhz N|auto       clock of the emulated core (default 64): with\n"
         "                          --real-time it runs N million instructions per second\n"
         "                          of wall time, or as fast as it can if slower; CYCCNT\n"
         "                          counts one cycle per instruction. auto: time the\n"
         "                          emulator on the image at start and take 2/5 of what\n"
         "                          it keeps (at most 64). The image's g_core_hz, if it\n"
         "                          has one, is set to the clock in Hz. With --real-time\n"
         "                          the product string and the log tell when the core\n"
         "                          falls behind real time\n"
         "  --product TEXT          product string (default \"Tarnvel Simulated CMSIS-DAP\")\n"
         "  --serial TEXT           serial number string\n"
         "  --packet-size N, --packet-count N, --latency-us N   override the model\n"
         "  --real-time             really wait the model's latency per exchange, and pace\n"
         "                          the emulated core to --core-mhz\n"
         "  --fill BYTE             fill memory with BYTE at start (default 0)\n"
         "  --usb hid|bulk|composite  also plug the probe in as a USB device of a umockdev\n"
         "                          testbed (hid needs --model hid); a program run with\n"
         "                          LD_PRELOAD=libumockdev-preload.so.0 and UMOCKDEV_DIR set\n"
         "                          to the printed folder sees it on USB\n"
         "  --usb-dir-file PATH     write the testbed folder to PATH once the device is in\n";
}

// Accepts a whole unsigned number in decimal, 0x hex or leading-0 octal (strtoul with base 0). It
// rejects empty text, a leading minus (which strtoul would otherwise turn into a large value),
// trailing characters and values above max. For example, "0x10" gives 16 and "12k" is refused.
bool parseUnsigned(const std::string& text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  if (text.empty() || text[0] == '-') return false;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

// Parses the options, blocks SIGINT and SIGTERM, and builds the probe. It then starts the optional
// emulated core, the scenario threads, the TCP server and the USB testbed in that order. Finally
// it waits for a signal and tears them down in reverse.
int main(int argc, char** argv) {
  dapsim::ProbeModel model = dapsim::ProbeModel::fullSpeedHid();
  dapsim::ServerOptions options;
  dapsim::ProbeIdentity identity;
  std::vector<dapsim::MemoryRegion> regions = dapsim::Target::defaultRegions();
  std::vector<std::string> scenarios;
  unsigned long fill = 0;
  std::string firmwareImage;
  dapsim::EmulatedCore::Options coreOptions;
  bool autoClock = false;
  std::string usbKind, usbDirFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as this option's value and moves i past it. A missing value exits
    // with status 2, as the other option errors do.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "tarnvel-dapsim: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    // Parses the value through parseUnsigned against max. For example, --port 70000 exits because
    // it exceeds 65535.
    auto number = [&](unsigned long max) {
      std::string text = value();
      unsigned long v = 0;
      if (!parseUnsigned(text, max, &v)) {
        std::cerr << "tarnvel-dapsim: bad value for " << arg << ": " << text << "\n";
        std::exit(2);
      }
      return v;
    };
    if (arg == "--model") {
      std::string name = value();
      auto m = dapsim::ProbeModel::byName(name);
      if (!m) {
        std::cerr << "tarnvel-dapsim: unknown model " << name << " (hid or bulk)\n";
        return 2;
      }
      model = *m;
    } else if (arg == "--port") {
      options.port = uint16_t(number(65535));
    } else if (arg == "--bind") {
      options.bindAddress = value();
    } else if (arg == "--memory") {
      std::string error;
      regions = dapsim::parseMemoryMap(value(), &error);
      if (regions.empty()) {
        std::cerr << "tarnvel-dapsim: --memory: " << error << "\n";
        return 2;
      }
    } else if (arg == "--scenario") {
      scenarios.push_back(value());
    } else if (arg == "--list-scenarios") {
      for (const auto& [name, description] : dapsim::ScenarioRegistry::instance().list())
        std::cout << name << "\t" << description << "\n";
      return 0;
    } else if (arg == "--firmware") {
      firmwareImage = value();
    } else if (arg == "--core-mhz" && i + 1 < argc && std::string(argv[i + 1]) == "auto") {
      ++i;
      autoClock = true;
    } else if (arg == "--core-mhz") {
      const unsigned long mhz = number(1000);
      if (mhz == 0) {
        std::cerr << "tarnvel-dapsim: --core-mhz must be at least 1\n";
        return 2;
      }
      coreOptions.coreMhz = double(mhz);
    } else if (arg == "--product") {
      identity.product = value();
    } else if (arg == "--serial") {
      identity.serial = value();
    } else if (arg == "--packet-size") {
      model.packetSize = uint16_t(number(65535));
    } else if (arg == "--packet-count") {
      model.packetCount = uint8_t(number(255));
    } else if (arg == "--latency-us") {
      // Converts microseconds to seconds: --latency-us 125 gives 0.000125, and the cap of 10000000
      // is 10 seconds.
      model.exchangeLatency = double(number(10000000)) * 1e-6;
    } else if (arg == "--real-time") {
      options.realTime = true;
    } else if (arg == "--fill") {
      // A fill of 0 is the default, and it skips the fill call below.
      fill = number(255);
    } else if (arg == "--usb") {
      usbKind = value();
      if (usbKind != "hid" && usbKind != "bulk" && usbKind != "composite") {
        std::cerr << "tarnvel-dapsim: --usb takes hid, bulk or composite\n";
        return 2;
      }
    } else if (arg == "--usb-dir-file") {
      usbDirFile = value();
    } else if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    } else {
      std::cerr << "tarnvel-dapsim: unknown option " << arg << "\n";
      usage(std::cerr);
      return 2;
    }
  }

  // SIGINT and SIGTERM are taken by sigwait below, on this thread only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread is created, because new threads inherit the signal mask. Otherwise a
  // signal could be delivered to a server or runner thread instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The target memory of this probe is shared by the emulated core, the scenario runners and the
  // server, all created below.
  dapsim::SimProbe probe(model, regions);
  probe.setIdentity(identity);
  if (fill) probe.target().fill(uint8_t(fill));

  std::unique_ptr<dapsim::EmulatedCore> core;
  if (!firmwareImage.empty()) {
    std::string error;
    // The core paces itself only when --real-time is set, whatever --core-mhz says.
    coreOptions.realTime = options.realTime;
    if (autoClock) {
      // Two fifths of what the emulator keeps alone leave room for the probe's
      // accesses and for a machine that gets busier later.
      const double speed = dapsim::EmulatedCore::measureSpeed(regions, firmwareImage, 0.3, &error);
      // A speed of zero or less means the measurement failed, and error holds the reason.
      if (speed <= 0) {
        std::cerr << "tarnvel-dapsim: " << error << "\n";
        return 2;
      }
      // With the 2/5 share and the cap of 64 described in the usage text, 100 million instructions
      // per second gives 40 MHz, and 200 million would give 80, cut to 64.
      coreOptions.coreMhz = dapsim::EmulatedCore::clockFor(speed, 0.4, 64);
      std::printf("emulated core: %.0f MHz (the emulator ran %.1f million instructions per second at start)\n",
                  coreOptions.coreMhz, speed / 1e6);
      std::fflush(stdout);
    }
    if (options.realTime) {
      // Where the user sees the probe: its product string carries the share
      // of real time while the core falls behind; the log says so too.
      coreOptions.onPace = [&probe, report = dapsim::PaceReport(identity, coreOptions.coreMhz)](double kept) mutable {
        const dapsim::PaceReport::Update update = report.update(kept);
        probe.setIdentity(update.identity);
        // An empty log means there is nothing to print for this update; only the identity changes.
        if (!update.log.empty()) {
          std::printf("%s\n", update.log.c_str());
          std::fflush(stdout);
        }
      };
    }
    // onPace and realTime must already be in coreOptions when create receives them.
    core = dapsim::EmulatedCore::create(probe.target(), firmwareImage, coreOptions, &error);
    if (!core) {
      std::cerr << "tarnvel-dapsim: " << error << "\n";
      return 2;
    }
    core->start();
  }

  std::vector<std::unique_ptr<dapsim::FirmwareRunner>> runners;
  for (const std::string& scenario : scenarios) {
    // An unknown scenario exits with status 2 even if earlier runners have already started.
    std::unique_ptr<dapsim::Firmware> firmware = dapsim::ScenarioRegistry::instance().create(scenario);
    if (!firmware) {
      std::cerr << "tarnvel-dapsim: unknown scenario " << scenario << " (see --list-scenarios)\n";
      return 2;
    }
    runners.push_back(std::make_unique<dapsim::FirmwareRunner>());
    runners.back()->start(std::move(firmware), probe.target());
  }

  dapsim::Server server(probe, options);
  std::string error;
  if (!server.start(&error)) {
    std::cerr << "tarnvel-dapsim: " << error << "\n";
    return 1;
  }
  // server.port() reports the port actually bound, which matters when --port 0 lets the system
  // pick one.
  std::cout << "listening on " << options.bindAddress << ":" << server.port() << std::endl;

  std::unique_ptr<dapsim::UsbTestbed> testbed;
  if (!usbKind.empty()) {
    if (usbKind == "hid" && model.packetSize != 64) {
      std::cerr << "tarnvel-dapsim: --usb hid carries 64-byte reports: use --model hid\n";
      return 2;
    }
    dapsim::UsbProbeOptions usb;
    // Any value other than hid or bulk becomes composite; parsing already limited usbKind to these
    // three.
    usb.kind = usbKind == "hid" ? dapsim::UsbKind::HidV1
                                : usbKind == "bulk" ? dapsim::UsbKind::BulkV2 : dapsim::UsbKind::Composite;
    usb.product = identity.product;
    usb.serial = identity.serial;
    try {
      testbed = std::make_unique<dapsim::UsbTestbed>();
      testbed->plug(probe, usb);
    } catch (const std::exception& e) {
      std::cerr << "tarnvel-dapsim: " << e.what() << "\n";
      return 1;
    }
    std::cout << "USB device in UMOCKDEV_DIR=" << testbed->root() << std::endl;
    if (!usbDirFile.empty()) {
      // If the file cannot be opened it is skipped without a message; the folder is still printed
      // on stdout above.
      FILE* f = std::fopen(usbDirFile.c_str(), "w");
      if (f) {
        std::fprintf(f, "%s\n", testbed->root().c_str());
        std::fclose(f);
      }
    }
  }

  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives; received holds which one, and it is not used
  // afterwards.
  sigwait(&signals, &received);
  // Teardown runs in reverse of start-up: the USB testbed, the server, the scenario threads, then
  // the core. All of them go before the probe itself is destroyed at the end of main.
  testbed.reset();
  server.stop();
  runners.clear();
  core.reset();
  return 0;
}
