// The connection a worker thread reads and writes through: the thread
// connection record (core handle, probe handle, product name, SWD clock) and
// the reconnection after a lost acknowledge, in one object that the SWD
// print's threads and the global monitor's sampling share.
//
// Use:
//   auto link = std::make_shared<probe::ThreadConnection>(connected.dap, connected.daplink,
//                                                          productName, hz, enumerate);
//   link->read(...) / writeWords(...) / readList(...)   // target memory, any thread
//   on a failure classified LostAck: link->reconnect(&error)
//   closing: link->requestStop() (from any thread; the current access ends
//   after the probe packet in progress, or at once when it waits for a probe
//   that has stopped answering), then, once the worker has ended,
//   link->daplink()->close().
//
// The object stays valid through failed reconnection attempts. An attempt
// closes the probe first (a probe can be opened only once) and then runs the
// steps again; when a step fails, accesses fail with "No ACK received" until
// an attempt succeeds, so the worker's loop classifies the next failure as a
// lost acknowledge and tries again: no pause, no limit on attempts.
//
// Every access and the reconnection take one lock, so a value written from
// the GUI thread and the sampling thread's reads go through the probe one
// after the other. The lock is held for one access (or one attempt), or for
// a run of repeated sweeps (readListRepeated) that makes way as soon as
// another access waits; the stop request does not take it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dap/StopSignal.h"
#include "dap/TargetMemory.h"
#include "probe/Connection.h"

namespace tarnvel::probe {

// What a loop needs besides memory access to recover from a lost acknowledge.
class Reconnectable {
 public:
  virtual ~Reconnectable() = default;
  // One reconnection attempt; false (and the failure's text in `error`) when
  // a step failed. Never throws.
  virtual bool reconnect(std::string* error = nullptr) = 0;
  // Closes the probe in use (the SWD print after a search that did not find
  // the print control block again).
  virtual void closeProbe() = 0;
};

class ThreadConnection : public dap::TargetMemory, public Reconnectable {
 public:
  ThreadConnection(std::shared_ptr<Core> dap, std::shared_ptr<dap::Probe> daplink, std::string deviceName,
                   uint32_t frequences, Enumerator enumerate);
  ~ThreadConnection() override;
  ThreadConnection(const ThreadConnection&) = delete;
  ThreadConnection& operator=(const ThreadConnection&) = delete;

  // Target memory through the current core. Throws dap::Error: "No ACK
  // received" (NoAck) while the last reconnection attempt is unfinished, kind
  // Stopped after requestStop() or release().
  void read(uint32_t address, uint8_t* out, size_t length) override;
  void writeWords(uint32_t address, const uint32_t* words, size_t count) override;
  void writeBytes(uint32_t address, const uint8_t* bytes, size_t length) override;
  // One 16-bit access at a halfword-aligned address.
  void writeHalfword(uint32_t address, uint16_t value);
  std::vector<std::vector<uint8_t>> readList(const std::vector<dap::ReadItem>& items, uint32_t maxGap = 8);
  // Sweeps of readList() with the packets of consecutive sweeps in flight
  // together (dap::MemAp::readListRepeated), under the lock. The sweeps end
  // when `sweeps.more()` says so, at a stop request, and as soon as another
  // access waits for the lock: the sweeps in flight are then completed and
  // delivered, and the waiting access goes next, so a value written from the
  // GUI thread waits for at most the packets in flight and is never
  // overtaken by a read sent after it. Before it starts, the call lets every
  // waiting access go first.
  size_t readListRepeated(const std::vector<dap::ReadItem>& items, dap::ListSweeps& sweeps, uint32_t maxGap = 8);

  // The reconnection: close the probe, enumerate, take the probe named
  // deviceName(), new session, open, assert reset, clock, debug port up,
  // AHB-AP 0, core initialised (no 0.1 s wait). Stops between steps once a
  // stop is requested.
  bool reconnect(std::string* error = nullptr) override;
  void closeProbe() override;

  // Asks every access in progress to end after its current probe packet and
  // every later one to fail at once; an access (or a reconnection's open)
  // that waits for a probe that has stopped answering ends at once, over the
  // transports that can be woken (TCP). Safe from any thread; never blocks.
  void requestStop();
  bool stopRequested() const { return stop_->requested(); }
  // Drops the core handle (the worker's closing); the probe stays open for
  // its owner to close.
  void release();

  // The probe in use now: the tab's own, or the one a reconnection opened.
  // The probe that is open when the connection ends is this one.
  std::shared_ptr<dap::Probe> daplink() const;
  std::shared_ptr<Core> dap() const;
  const std::string& deviceName() const { return deviceName_; }
  uint32_t frequences() const { return frequences_; }
  // True while accesses reach a core built by a complete sequence.
  bool ready() const;
  uint64_t reconnections() const { return reconnections_.load(); }

 private:
  Core& usable();  // with mutex_ held
  // The lock for every access but the repeated sweeps: counted as waiting
  // until it has the lock, so that the sweeps make way.
  class Access;

  mutable std::atomic<int> waiting_{0};
  mutable std::condition_variable noneWaiting_;
  void attachStop(dap::Probe& probe);

  mutable std::mutex mutex_;
  std::shared_ptr<Core> dap_;
  std::shared_ptr<dap::Probe> daplink_;
  const std::string deviceName_;
  const uint32_t frequences_;
  const Enumerator enumerate_;
  bool ready_ = true;
  bool released_ = false;
  std::shared_ptr<dap::StopSignal> stop_ = std::make_shared<dap::StopSignal>();
  std::atomic<uint64_t> reconnections_{0};
};

}  // namespace tarnvel::probe
