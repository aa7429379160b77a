// A transport over the simulated probe in the same process: requests go to
// dapsim::Link, which models a host that pipelines when it writes several
// requests before reading.
#pragma once

#include "dap/TargetMemory.h"
#include "dap/Transport.h"
#include "dapsim/SimProbe.h"

namespace tarnvel::dap::test {

class SimTransport : public dap::Transport {
 public:
  explicit SimTransport(dapsim::SimProbe& probe) : link_(probe) {}

  void open() override {
    if (link_.probe().connectionDropped())
      throw dap::Error(dap::ErrorKind::Transport, "sim: probe unplugged");
    open_ = true;
  }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  void write(const std::vector<uint8_t>& packet) override {
    if (!open_ || !link_.write(packet)) throw dap::Error(dap::ErrorKind::Transport, "sim: write failed");
  }
  std::vector<uint8_t> read() override {
    std::vector<uint8_t> response;
    if (!open_ || !link_.read(response)) throw dap::Error(dap::ErrorKind::Transport, "sim: no response");
    return response;
  }
  size_t maxPacketSize() const override { return 4096; }
  std::string describe() const override { return "sim"; }

 private:
  dapsim::Link link_;
  bool open_ = false;
};

}  // namespace tarnvel::dap::test
