// Probe handles, debug sessions and probe enumeration: the operations the
// tabs build their connection from. One Probe object per physical (or
// network) probe; no state is global, so several probes, real or simulated,
// can be used at once from different threads (one thread per probe).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dap/DapLink.h"
#include "dap/Transport.h"

namespace tarnvel::dap {

enum class ResetKind { Software, Hardware };

class Probe;

// One connection attempt's debug session, stored on its probe handle.
class Session {
 public:
  explicit Session(Probe& probe) : probe_(probe) {}
  Probe& probe() { return probe_; }

  // Software: AIRCR SYSRESETREQ, reached through a debug port and AHB-AP that
  // the session brings up for the purpose. Hardware: a pulse on nRESET.
  // Neither halts the core.
  void resetTarget(ResetKind kind);

 private:
  Probe& probe_;
};

class Probe {
 public:
  using TransportFactory = std::function<std::unique_ptr<Transport>()>;

  // `id` tells equal product names apart ("tcp:host:port", "usb:bus-ports").
  Probe(std::string productName, std::string id, TransportFactory factory);
  ~Probe();

  const std::string& productName() const { return productName_; }
  const std::string& id() const { return id_; }

  // A new debug session replaces the previous one.
  Session& createSession();
  Session* session() { return session_.get(); }

  // Opens the transport, reads the probe's packet size and count, selects SWD
  // and configures transfers (WAIT retries, idle cycles). `stop` (may be
  // null) is the new connection's stop request, which can end the open too;
  // a stop request of an earlier connection is never carried over. Answers
  // out of step with the questions (left by a host that died in the middle of
  // a batch) make it open once more, which reads them away. Failures other
  // than a broken transport name the probe.
  void open(std::shared_ptr<const StopSignal> stop = nullptr);
  // Best effort: a gone probe is closed quietly.
  void close();
  bool isOpen() const;

  // Resets the target through the nRESET pin. `asserted` true gives a full
  // reset pulse (pin low, then released) so the firmware starts again and
  // keeps running; false only releases the pin.
  void assertReset(bool asserted);
  void setClock(uint32_t hz);
  uint32_t clock() const { return clockHz_; }

  // The command layer of the open probe; throws when it is not open.
  DapLink& link();

 private:
  void bringUp();

  std::string productName_;
  std::string id_;
  TransportFactory factory_;
  std::unique_ptr<DapLink> link_;
  std::unique_ptr<Session> session_;
  uint32_t clockHz_ = 1000000;
};

using ProbeList = std::vector<std::shared_ptr<Probe>>;

// A probe reached over TCP ("host:port"); nullptr when the entry is malformed.
// Does not connect.
std::shared_ptr<Probe> makeNetworkProbe(const std::string& hostPort, const std::string& productName = {});

// How long the probe list waits for a network probe's answer: long enough
// for a probe across a slow network (several hundred milliseconds).
constexpr std::chrono::milliseconds kNetworkProbeTimeout{1000};

// Asks a network probe for its product name; nullptr when it does not answer
// within `timeout`.
std::shared_ptr<Probe> queryNetworkProbe(const std::string& hostPort,
                                         std::chrono::milliseconds timeout = kNetworkProbeTimeout);

// How long the probe list waits for each answer of a USB device (its strings).
constexpr std::chrono::milliseconds kUsbQuestionTimeout{200};

// USB probes whose product (v1, HID) or interface (v2, bulk) string contains
// "CMSIS-DAP"; a probe that offers both is listed once, through bulk. A probe
// that does not answer within `questionTimeout` is listed as
// "<product> (not answering)", one the user may not open as
// "<product> (access refused)"; opening either says what is wrong.
ProbeList enumerateUsbProbes(std::chrono::milliseconds questionTimeout = kUsbQuestionTimeout);

// The probe list of the tabs: USB probes, then the answering network probes
// of `networkProbes` (the entries of Probe/network_probes), in order. The
// network probes are asked all at once (up to 64 at a time), so the list takes
// about one `networkTimeout` at most however many of them stay silent.
ProbeList enumerateProbes(const std::vector<std::string>& networkProbes,
                          std::chrono::milliseconds networkTimeout = kNetworkProbeTimeout);

// Splits the comma-separated setting into trimmed, non-empty entries.
std::vector<std::string> splitProbeSetting(const std::string& value);

}  // namespace tarnvel::dap
