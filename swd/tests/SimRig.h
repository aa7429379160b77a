// The probe library connected to an in-process simulated probe the way the
// SWD print connects (reset asserted, clock set, debug port, AHB-AP, core),
// and the reconnection after a lost acknowledge.
#pragma once

#include <functional>
#include <memory>

#include "dap/CortexM.h"
#include "dap/DebugPort.h"
#include "dap/MemAp.h"
#include "dap/Probe.h"
#include "dap/Transport.h"
#include "dapsim/SimProbe.h"
#include "swd/ReceiveLoop.h"

namespace swd::test {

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

class SimConnection : public Reconnector {
 public:
  SimConnection(dapsim::SimProbe& sim, uint32_t clockHz) : sim_(sim), clockHz_(clockHz) {
    probe_ = std::make_shared<dap::Probe>("Tarnvel Simulated CMSIS-DAP", "sim",
                                          [this] { return std::make_unique<SimTransport>(sim_); });
  }

  // Builds the new debug port, access port and core aside and takes them
  // only when every step worked, so a failed attempt leaves the old core usable.
  dap::CortexM* connect() {
    ++connects;
    dap::Session& session = probe_->createSession();
    probe_->open();
    probe_->assertReset(true);
    probe_->setClock(clockHz_);
    auto dp = std::make_unique<dap::DebugPort>(probe_->link());
    dp->init();
    dp->powerUp();
    auto ap = std::make_unique<dap::MemAp>(*dp, 0);
    ap->init();
    auto core = std::make_unique<dap::CortexM>(session, *ap);
    core->init();
    core_ = std::move(core);
    ap_ = std::move(ap);
    dp_ = std::move(dp);
    return core_.get();
  }

  dap::TargetMemory* reconnect() override {
    if (beforeReconnect) beforeReconnect();
    probe_->close();
    return connect();
  }
  void closeProbe() override {
    ++closes;
    probe_->close();
  }

  dap::CortexM* core() { return core_.get(); }
  int connects = 0, closes = 0;
  std::function<void()> beforeReconnect;  // e.g. the target answering again

 private:
  dapsim::SimProbe& sim_;
  uint32_t clockHz_;
  std::shared_ptr<dap::Probe> probe_;
  std::unique_ptr<dap::DebugPort> dp_;
  std::unique_ptr<dap::MemAp> ap_;
  std::unique_ptr<dap::CortexM> core_;
};

}  // namespace swd::test
