// A transport whose "probe" is a function from request to response, for
// tests of the command and debug-port layers without a simulator. It records
// every request and the deepest pipeline the host built.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "dap/Commands.h"
#include "dap/Transport.h"

namespace tarnvel::dap::test {

using tarnvel::dap::Bytes;

class FakeTransport : public dap::Transport {
 public:
  using Responder = std::function<Bytes(const Bytes&)>;

  explicit FakeTransport(Responder responder) : responder_(std::move(responder)) {}

  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  void write(const Bytes& packet) override {
    requests.push_back(packet);
    pending_.push_back(packet);
    maxOutstanding = std::max(maxOutstanding, pending_.size());
  }
  Bytes read() override {
    if (pending_.empty()) throw dap::Error(dap::ErrorKind::Transport, "fake: nothing to answer");
    Bytes request = pending_.front();
    pending_.pop_front();
    return responder_(request);
  }
  size_t maxPacketSize() const override { return 4096; }
  std::string describe() const override { return "fake"; }

  std::vector<Bytes> requests;
  size_t maxOutstanding = 0;

 private:
  Responder responder_;
  std::deque<Bytes> pending_;
  bool open_ = false;
};

// Answers like a healthy probe with the given packet size and count: every
// transfer OK, read values counting up from `next`.
struct HealthyProbe {
  uint16_t packetSize = 64;
  uint8_t packetCount = 1;
  uint32_t next = 1;

  Bytes operator()(const Bytes& r) {
    switch (r[0]) {
      case dap::cmd::kInfo:
        if (r[1] == dap::cmd::Info::kPacketSize) return {0, 2, uint8_t(packetSize), uint8_t(packetSize >> 8)};
        if (r[1] == dap::cmd::Info::kPacketCount) return {0, 1, packetCount};
        if (r[1] == dap::cmd::Info::kCapabilities) return {0, 1, 0x01};
        return {0, 0};
      case dap::cmd::kTransfer: {
        Bytes out{r[0], r[2], 1};
        size_t at = 3;
        for (unsigned i = 0; i < r[2]; ++i) {
          const uint8_t req = r[at++];
          if (req & dap::cmd::kRnW) {
            append(out);
          } else {
            at += 4;
          }
        }
        return out;
      }
      case dap::cmd::kTransferBlock: {
        const unsigned count = r[2] | r[3] << 8;
        Bytes out{r[0], r[2], r[3], 1};
        if (r[4] & dap::cmd::kRnW) {
          for (unsigned i = 0; i < count; ++i) append(out);
        }
        return out;
      }
      case dap::cmd::kConnect:
        return {r[0], r[1]};
      default:
        return {r[0], 0};
    }
  }
  void append(Bytes& out) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(next >> (8 * i)));
    ++next;
  }
};

}  // namespace tarnvel::dap::test
