// The demo firmware on the emulated core behind the simulated probe, reached
// through the probe library as the tool reaches it, with the addresses of its
// globals from the image reader's symbol enumeration.
#pragma once

#include <QString>
#include <cstring>
#include <map>
#include <string>

#include "../../swd/tests/SimRig.h"
#include "dapsim/EmulatedCore.h"
#include "elf/Symbols.h"

namespace tarnvel::target::test {

// Name to address of the image's data symbols; a name that occurs twice (the
// same-named statics) keeps both, in `twice`.
struct ImageSymbols {
  std::map<std::string, uint32_t> address;
  std::multimap<std::string, uint32_t> all;
};

inline ImageSymbols readSymbols(const std::string& image) {
  QString romaddress;
  const tarnvel::elf::Enumeration e = tarnvel::elf::enumerateSymbols(QString::fromStdString(image), romaddress);
  ImageSymbols out;
  for (int i = 0; i < e.symbols.names.size(); ++i) {
    const std::string name = e.symbols.names[i].toStdString();
    const uint32_t address = e.symbols.addresses[i].toUInt(nullptr, 16);
    out.address.emplace(name, address);
    out.all.emplace(name, address);
  }
  return out;
}

struct DemoRig {
  explicit DemoRig(const std::string& image, dapsim::EmulatedCore::Options options = {})
      : sim(dapsim::ProbeModel::highSpeedBulk()), connection(sim, 10000000) {
    core = dapsim::EmulatedCore::create(sim.target(), image, options, &error);
    if (core) dap = connection.connect();
  }

  template <typename T>
  T read(uint32_t address) {
    T value;
    uint8_t bytes[sizeof(T)];
    dap->read(address, bytes, sizeof bytes);
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  void write32(uint32_t address, uint32_t value) { dap->writeWords(address, &value, 1); }
  // AIRCR SYSRESETREQ through the probe.
  void softwareReset() { dap->dap()->core->softwareReset(); }

  dapsim::SimProbe sim;
  swd::test::SimConnection connection;
  std::string error;
  std::unique_ptr<dapsim::EmulatedCore> core;
  probe::ThreadConnection* dap = nullptr;
};

}  // namespace tarnvel::target::test
