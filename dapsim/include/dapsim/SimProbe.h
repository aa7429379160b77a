// A CMSIS-DAP probe in software, shaped like probe firmware: process() takes one
// request packet and returns its response, dispatching on a table of command
// handlers over a simulated target (dapsim::Target). It speaks CMSIS-DAP as a real
// probe does: DAP_Transfer hides posted AP reads (reads listed by the host come
// back in order, the last one collected with a DP RDBUFF read), retries WAIT as
// configured by DAP_TransferConfigure, stops at the first transfer that is not OK.
//
// Commands: DAP_Info, HostStatus, Connect (SWD only), Disconnect,
// TransferConfigure, Transfer (value match and match mask included, no
// timestamps), TransferBlock, TransferAbort (no response), WriteABORT, Delay,
// ResetTarget (pulses nRESET, execute = 1), SWJ_Pins, SWJ_Clock, SWJ_Sequence,
// SWD_Configure, ExecuteCommands. Any other command id is answered with 0xFF.
//
// Refusals (never read or write past a buffer):
//  - a request longer than the packet size, or empty: the single byte 0xFF;
//  - a Transfer/TransferBlock that is truncated, or whose response would not fit
//    in one packet: the answer of a probe that executed nothing (count 0, ack 0);
//  - other truncated commands: their id and status 0xFF (DAP_ERROR).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dapsim/Target.h"

namespace tarnvel::dapsim {

// Command ids.
enum : uint8_t {
  kDapInfo = 0x00,
  kDapHostStatus = 0x01,
  kDapConnect = 0x02,
  kDapDisconnect = 0x03,
  kDapTransferConfigure = 0x04,
  kDapTransfer = 0x05,
  kDapTransferBlock = 0x06,
  kDapTransferAbort = 0x07,
  kDapWriteAbort = 0x08,
  kDapDelay = 0x09,
  kDapResetTarget = 0x0A,
  kDapSwjPins = 0x10,
  kDapSwjClock = 0x11,
  kDapSwjSequence = 0x12,
  kDapSwdConfigure = 0x13,
  kDapExecuteCommands = 0x7F,
  kDapInvalid = 0xFF,
};

// What the modelled probe is: its USB packet size, how many packets it buffers
// (DAP_Info 0xFE), and the latency of one USB exchange (request out, response in).
struct ProbeModel {
  std::string name;
  uint16_t packetSize = 64;
  uint8_t packetCount = 1;
  double exchangeLatency = 1e-3;  // seconds

  static ProbeModel fullSpeedHid();   // "hid": 64-byte packets, 1 in flight, 1 ms
  static ProbeModel highSpeedBulk();  // "bulk": 512-byte packets, 4 in flight, 125 us
  static std::optional<ProbeModel> byName(const std::string& name);

  // What the model charges for one SWD transaction that ends OK: 46 cycles
  // (8 request, turnaround, 3 ACK, 33 data and parity, turnaround) with the
  // host library's settings (no idle cycles, turnaround 1).
  static double transactionSeconds(uint32_t clockHz) { return 46.0 / clockHz; }
  // The least modelled time in which any host gets `packets` requests
  // answered whose wire work is `wireSeconds` in all (see Counters): the
  // probe runs requests one after another, and answers at most packetCount
  // of them per exchange latency.
  double boundSeconds(double packets, double wireSeconds) const {
    return std::max(wireSeconds, std::ceil(packets / packetCount) * exchangeLatency);
  }
};

// Strings the probe reports through DAP_Info.
struct ProbeIdentity {
  std::string vendor = "Tarnvel";
  std::string product = "Tarnvel Simulated CMSIS-DAP";
  std::string serial = "TSIM0001";
  std::string protocolVersion = "2.1.1";
  std::string firmwareVersion = "1.0.0";
};

// Counters since construction or the last resetCounters().
//
// Modelled time is what the modelled probe would have taken:
//   modelled = wire + latency + delay, where
//   wire:    every SWD transaction the probe clocks (retries after WAIT and the
//            RDBUFF collection of posted reads included), at the SWD clock set
//            when it ran. An OK transaction is 8 request + trn + 3 ACK + 33 data
//            and parity + trn + idle cycles, i.e. 46 + idle with the default
//            turnaround of 1; WAIT or FAULT without data phase 8 + trn + 3 + trn
//            (+33 with SWD_Configure's data phase); no ACK 46 (the probe clocks
//            out the data phase). DAP_SWJ_Sequence bits count one cycle each.
//   latency: exchanges x the model's exchangeLatency. An exchange is the group of
//            requests a host sends before it waits for a response: a request that
//            arrives while no earlier response is outstanding starts a new
//            exchange, and so does one arriving when the current exchange already
//            holds `packetCount` requests (the probe buffers no more).
//   delay:   DAP_Delay and the injected response delay.
//
// modelledSeconds() is the elapsed time on a timeline of the exchanges, the
// figure benchmarks use. The probe has `packetCount` buffers: it takes a
// request as soon as the host sends it and a buffer is free (a buffer is
// given back when its response has reached the host), runs requests one after
// another (wire time and delays), and a response reaches the host once the
// probe has finished it and no sooner than one exchange latency after the
// probe took the request: the USB round trip is paced by its frames, and the
// probe's wire work runs inside that time rather than after it. So an
// exchange alone takes max(latency, its wire time), and no host, however many
// requests it queues, gets more than `packetCount` responses per latency:
// N requests take at least max(their wire time, ceil(N / packetCount) x
// latency), the bound the benchmarks use. The host sends a request once it
// holds every response but the `outstanding` ones. additiveSeconds() is the
// conservative sum wire + latency + delay, for comparison.
struct Counters {
  uint64_t requests = 0;   // packets received
  uint64_t responses = 0;  // packets answered (TransferAbort has no answer)
  uint64_t exchanges = 0;
  uint64_t transactions = 0;  // SWD transactions on the wire
  uint64_t waitAcks = 0, faultAcks = 0, noAcks = 0;
  double wireSeconds = 0;
  double latencySeconds = 0;
  double delaySeconds = 0;
  double elapsedSeconds = 0;
  double hostSeconds = 0;  // on the timeline: when the host sent its latest request
  double modelledSeconds() const { return elapsedSeconds; }
  double additiveSeconds() const { return wireSeconds + latencySeconds + delaySeconds; }
};

class SimProbe {
 public:
  explicit SimProbe(ProbeModel model = ProbeModel::fullSpeedHid(),
                    std::vector<MemoryRegion> regions = Target::defaultRegions());
  ~SimProbe();
  SimProbe(const SimProbe&) = delete;
  SimProbe& operator=(const SimProbe&) = delete;

  // One request answered while the host waits for it: an exchange of its own.
  std::vector<uint8_t> process(const std::vector<uint8_t>& request);
  // One request of a pipelined host: `outstanding` is the number of earlier
  // responses the host has not yet taken (see Counters for the exchange rule).
  // An empty result means no response (TransferAbort, or a dropped connection).
  std::vector<uint8_t> process(const std::vector<uint8_t>& request, size_t outstanding);

  Target& target() { return *target_; }
  ProbeModel model() const;
  void setModel(const ProbeModel& model);
  void setIdentity(const ProbeIdentity& identity);
  ProbeIdentity identity() const;

  Counters counters() const;
  void resetCounters();
  uint32_t swdClock() const;  // Hz, as set by DAP_SWJ_Clock (1 MHz at start)
  bool connected() const;     // DAP_Connect done, no DAP_Disconnect since

  // --- connection faults ---
  // The probe is unplugged: every later request goes unanswered and
  // connectionDropped() is true until restoreConnection(). The server closes the
  // client's socket and refuses new clients meanwhile; an in-process adapter
  // (see Link) reports its transport broken.
  void dropConnection();
  // Answers `count` more requests, then drops the connection (the request after
  // them goes unanswered): an unplug in the middle of a pipelined batch.
  void dropAfterRequests(uint64_t count);
  void restoreConnection();
  bool connectionDropped() const;
  // Slow responses: every response takes `seconds` longer. The server and Link
  // really wait; the time also counts as modelled delay.
  void setResponseDelay(double seconds);
  double responseDelay() const;
  // A frozen probe: it stops answering but keeps the connection open (a
  // network probe whose firmware hangs, a stalled Wi-Fi link). The server
  // holds every request it receives unanswered until freeze(false), then
  // answers on; its hosts wait until their own time-outs. Server only.
  void freeze(bool on);
  bool frozen() const;
  // The next `count` reads the target answers OK reach the probe with a parity
  // error: the transfer stops with response bit 3 (SWD protocol error) alone.
  void injectParityErrors(unsigned count);

 private:
  struct State;
  std::unique_ptr<Target> target_;
  std::unique_ptr<State> state_;
  mutable std::mutex mutex_;
};

// An in-process transport endpoint over a SimProbe, for host-side adapters and
// tests: write() hands one request to the probe, read() takes the next response
// in order. The number of queued responses is the `outstanding` count of the
// exchange rule, so a host that writes several requests before reading is
// modelled as pipelining.
class Link {
 public:
  explicit Link(SimProbe& probe) : probe_(probe) {}
  // False when the connection is dropped (the request is lost).
  bool write(const std::vector<uint8_t>& request);
  // False when no response is queued and the connection is dropped, or nothing
  // was sent; responses answered before a drop are still delivered.
  bool read(std::vector<uint8_t>& response);
  size_t outstanding() const { return queue_.size() - head_; }
  SimProbe& probe() { return probe_; }

 private:
  SimProbe& probe_;
  std::vector<std::vector<uint8_t>> queue_;
  size_t head_ = 0;
};

}  // namespace tarnvel::dapsim
