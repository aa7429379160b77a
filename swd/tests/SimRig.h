// The probe library connected to an in-process simulated probe the way the
// SWD print connects (reset asserted, clock set, debug port, AHB-AP, core),
// with the reconnection after a lost acknowledge.
#pragma once

#include <functional>
#include <memory>

#include "dap/CortexM.h"
#include "dap/DebugPort.h"
#include "dap/MemAp.h"
#include "dap/Probe.h"
#include "dap/Transport.h"
#include "dapsim/SimProbe.h"
#include "probe/Connection.h"
#include "probe/ThreadConnection.h"
#include "swd/ReceiveLoop.h"

namespace tarnvel::swd::test {

class SimTransport : public dap::Transport {
 public:
  explicit SimTransport(dapsim::SimProbe& probe) : link_(probe) {}
  void open() override {
    if (link_.probe().connectionDropped()) throw dap::Error(dap::ErrorKind::Transport, "probe unplugged");
    open_ = true;
  }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  void write(const std::vector<uint8_t>& packet) override {
    if (!open_ || !link_.write(packet)) throw dap::Error(dap::ErrorKind::Transport, "write failed");
  }
  std::vector<uint8_t> read() override {
    std::vector<uint8_t> response;
    if (!open_ || !link_.read(response)) throw dap::Error(dap::ErrorKind::Transport, "no response");
    return response;
  }
  size_t maxPacketSize() const override { return 4096; }
  std::string describe() const override { return "simulated"; }

 private:
  dapsim::Link link_;
  bool open_ = false;
};

// The tab's connection over the simulated probe: the connection sequence
// (without its 0.1 s wait), then the ThreadConnection the threads read
// through. Every reconnection enumerates the same probe again.
class SimConnection {
 public:
  static constexpr char kName[] = "Tarnvel Simulated CMSIS-DAP";
  SimConnection(dapsim::SimProbe& sim, uint32_t clockHz) : sim_(sim), clockHz_(clockHz) {
    probe_ = std::make_shared<dap::Probe>(kName, "sim", [this] { return std::make_unique<SimTransport>(sim_); });
  }

  // Connects anew; returns the connection the threads read through (also link()).
  probe::ThreadConnection* connect() {
    ++connects;
    const probe::Connected c = probe::connect(probe::ProbeList(dap::ProbeList{probe_}), kName,
                                              probe::ResetStep::AssertReset, clockHz_, nullptr,
                                              [](std::chrono::milliseconds) {});
    link_ = std::make_shared<probe::ThreadConnection>(c.dap, c.daplink, kName, clockHz_, [this] {
      ++connects;
      if (beforeReconnect) beforeReconnect();
      return dap::ProbeList{probe_};
    });
    return link_.get();
  }

  const std::shared_ptr<probe::ThreadConnection>& link() const { return link_; }
  const std::shared_ptr<dap::Probe>& probe() const { return probe_; }
  int connects = 0;
  std::function<void()> beforeReconnect;  // e.g. the target answering again

 private:
  dapsim::SimProbe& sim_;
  uint32_t clockHz_;
  std::shared_ptr<dap::Probe> probe_;
  std::shared_ptr<probe::ThreadConnection> link_;
};

}  // namespace tarnvel::swd::test
