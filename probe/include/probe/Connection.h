// The target connection the SWD print and the global monitor share: the SWD
// clock and reset tables, the probe list with its refresh rule, the
// connection sequence and the classification of probe failures (the
// reconnection after a lost acknowledge: ThreadConnection.h). Plain C++ over the probe host
// library; the tabs only wire it to their controls and threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dap/CortexM.h"
#include "dap/DebugPort.h"
#include "dap/MemAp.h"
#include "dap/Probe.h"

namespace tarnvel::probe {

// SWD clock box: texts and their frequencies, default "1MHz".
struct ClockChoice {
  const char* text;
  uint32_t hz;
};
const std::vector<ClockChoice>& clockTable();
constexpr int kDefaultClockIndex = 3;
uint32_t clockHz(int index);  // the default clock for an index out of range

// Reset box of the global monitor; the SWD print always asserts the reset.
const std::vector<const char*>& resetTexts();
enum class ResetStep { AssertReset, None, Software, Hardware };
ResetStep resetStepForChoice(int index);

// The failure kinds the worker threads tell apart, by the failure's text only.
enum class FailureKind {
  ProbeGone,    // the text is "read error"
  MemoryFault,  // the text contains "Memory transfer fault @"
  LostAck,      // the text is "No ACK received"
  Other,
};
FailureKind classifyFailure(const std::string& text);
// The text a caught failure is classified by: the probe library's failure
// text for dap::Error, what() for anything else.
std::string failureTextOf(const std::exception& error);

// Ordered map product name -> probe, in enumeration order. Probes reporting
// the same name share one key; the key holds the one enumerated last.
class ProbeList {
 public:
  ProbeList() = default;
  explicit ProbeList(const dap::ProbeList& probes);
  std::shared_ptr<dap::Probe> find(const std::string& productName) const;
  const std::vector<std::pair<std::string, std::shared_ptr<dap::Probe>>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::shared_ptr<dap::Probe>>> entries_;
};

// How probes are found: USB probes plus the network probes of config.ini in
// the program; tests supply their own.
using Enumerator = std::function<dap::ProbeList()>;
// USB probes plus the answering network probes of Probe/network_probes.
Enumerator defaultEnumerator();

// What a refresh of the probe box decides: a new list of texts to show, or
// nothing when the number of probes did not change.
struct Refresh {
  bool changed = false;
  std::vector<std::string> texts;  // one per probe, in enumeration order
  ProbeList list;
};
Refresh refreshProbes(const dap::ProbeList& probes, int entriesInBox);

// The core handle: the Cortex-M view of the target with the debug port and
// access port it is built on.
struct Core {
  std::shared_ptr<dap::Probe> probe;  // kept alive while the core is used
  std::unique_ptr<dap::DebugPort> dp;
  std::unique_ptr<dap::MemAp> ap;
  std::unique_ptr<dap::CortexM> core;
};

struct Connected {
  std::shared_ptr<dap::Probe> daplink;
  std::shared_ptr<Core> dap;
};

// Waits between making the core object and initialising it; replaceable in tests.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The connection sequence: look up `shownName` in `list`, new session, open,
// reset step, SWD clock, debug port up, AHB-AP 0, core object, 0.1 s wait,
// core initialised. Throws the first step's failure; `opened` (when given)
// receives the probe once it has been looked up, so a caller can close it.
Connected connect(const ProbeList& list, const std::string& shownName, ResetStep reset, uint32_t hz,
                  std::shared_ptr<dap::Probe>* opened = nullptr, const Sleeper& sleep = nullptr);

// Debug port up, AHB-AP at address 0, the core object on the probe's session:
// the steps the connection and the reconnection share. The core is not
// initialised yet.
std::shared_ptr<Core> buildCore(const std::shared_ptr<dap::Probe>& probe);

}  // namespace tarnvel::probe
