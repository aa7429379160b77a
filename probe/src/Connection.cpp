/*
 * Holds the fixed clock and reset tables, sorts probe failures by their text, indexes enumerated
 * probes by product name and runs the connection sequence. connect() looks up the shown name in a
 * ProbeList, opens the probe and applies the reset step and the clock. buildCore() then brings up
 * the debug port, access port 0 and the Cortex-M object, which is initialised only after a 100 ms
 * wait.
 */
#include "probe/Connection.h"

#include <stdexcept>
#include <thread>

#include "common/Settings.h"

namespace tarnvel::probe {

const std::vector<ClockChoice>& clockTable() {
  static const std::vector<ClockChoice> table{{"10MHz", 10000000}, {"5MHz", 5000000},  {"2MHz", 2000000},
                                              {"1MHz", 1000000},   {"500KHz", 500000}, {"200KHz", 200000},
                                              {"100KHz", 100000},  {"50KHz", 50000},   {"20KHz", 20000},
                                              {"10KHz", 10000},    {"5KHz", 5000}};
  return table;
}

uint32_t clockHz(int index) {
  const auto& t = clockTable();
  // An out-of-range index such as -1 or 11 falls back to index 3, the 1000000 Hz entry.
  if (index < 0 || index >= static_cast<int>(t.size())) index = kDefaultClockIndex;
  return t[index].hz;
}

const std::vector<const char*>& resetTexts() {
  static const std::vector<const char*> texts{"不复位", "软件复位", "硬件复位"};
  return texts;
}

ResetStep resetStepForChoice(int index) {
  if (index == 0) return ResetStep::None;
  if (index == 1) return ResetStep::Software;
  // Every index other than 0 and 1, negatives included, selects a hardware reset; AssertReset is
  // never returned here.
  return ResetStep::Hardware;
}

FailureKind classifyFailure(const std::string& text) {
  // The probe-gone and lost-acknowledge texts must match exactly, while a memory fault is matched
  // as a substring, because its text goes on past the @.
  if (text == "read error") return FailureKind::ProbeGone;
  if (text.find("Memory transfer fault @") != std::string::npos) return FailureKind::MemoryFault;
  if (text == "No ACK received") return FailureKind::LostAck;
  return FailureKind::Other;
}

std::string failureTextOf(const std::exception& error) {
  if (const auto* e = dynamic_cast<const dap::Error*>(&error)) return dap::failureText(*e);
  return error.what();
}

ProbeList::ProbeList(const dap::ProbeList& probes) {
  for (const auto& p : probes) {
    // Null probes are skipped here, yet refreshProbes still gives them an empty text, so a shown
    // text may have no entry. A repeated name keeps its first position but points to the later
    // probe.
    if (!p) continue;
    bool replaced = false;
    for (auto& entry : entries_) {
      if (entry.first == p->productName()) {
        entry.second = p;
        replaced = true;
        break;
      }
    }
    if (!replaced) entries_.emplace_back(p->productName(), p);
  }
}

std::shared_ptr<dap::Probe> ProbeList::find(const std::string& productName) const {
  for (const auto& entry : entries_)
    if (entry.first == productName) return entry.second;
  return nullptr;
}

Enumerator defaultEnumerator() {
  return [] {
    std::vector<std::string> network;
    for (const QString& entry : tarnvel::common::settings::list(QStringLiteral("Probe/network_probes")))
      network.push_back(entry.toStdString());
    return dap::enumerateProbes(network);
  };
}

Refresh refreshProbes(const dap::ProbeList& probes, int entriesInBox) {
  Refresh r;
  // With equal counts, changed stays false and texts and list stay empty, so the caller keeps its
  // old list.
  if (static_cast<int>(probes.size()) == entriesInBox) return r;
  r.changed = true;
  for (const auto& p : probes) r.texts.push_back(p ? p->productName() : std::string());
  r.list = ProbeList(probes);
  return r;
}

std::shared_ptr<Core> buildCore(const std::shared_ptr<dap::Probe>& probe) {
  auto core = std::make_shared<Core>();
  core->probe = probe;
  core->dp = std::make_unique<dap::DebugPort>(probe->link());
  core->dp->init();
  core->dp->powerUp();
  core->ap = std::make_unique<dap::MemAp>(*core->dp, 0);
  core->ap->init();
  core->core = std::make_unique<dap::CortexM>(*probe->session(), *core->ap);
  return core;
}

Connected connect(const ProbeList& list, const std::string& shownName, ResetStep reset, uint32_t hz,
                  std::shared_ptr<dap::Probe>* opened, const Sleeper& sleep) {
  std::shared_ptr<dap::Probe> probe = list.find(shownName);
  if (!probe) throw std::runtime_error("no probe named " + shownName);
  // This is set right after the lookup, before any step that can throw, so a caller can close the
  // probe when opening or a later step fails.
  if (opened) *opened = probe;
  probe->createSession();
  probe->open();
  switch (reset) {
    case ResetStep::AssertReset:
      probe->assertReset(true);
      break;
    case ResetStep::Software:
      probe->session()->resetTarget(dap::ResetKind::Software);
      break;
    case ResetStep::Hardware:
      probe->session()->resetTarget(dap::ResetKind::Hardware);
      break;
    case ResetStep::None:
      break;
  }
  probe->setClock(hz);
  std::shared_ptr<Core> core = buildCore(probe);
  if (sleep)
    sleep(std::chrono::milliseconds(100));
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  core->core->init();
  return {probe, core};
}

}  // namespace tarnvel::probe
