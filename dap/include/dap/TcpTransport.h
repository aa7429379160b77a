// CMSIS-DAP over TCP, as network probes speak it: each packet carries the
// 8-byte "DAP\0" header; responses come back in request order.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "dap/Transport.h"

namespace tarnvel::dap {

struct HostPort {
  std::string host;
  uint16_t port = 4441;
};
// "host:port", "host" (port 4441) or "[v6addr]:port"; nullopt-like false on
// a malformed entry.
bool parseHostPort(const std::string& text, HostPort& out);

class TcpTransport : public Transport {
 public:
  TcpTransport(HostPort address, std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(1000),
               std::chrono::milliseconds ioTimeout = std::chrono::milliseconds(3000));
  ~TcpTransport() override;

  void open() override;
  void close() override;
  bool isOpen() const override { return fd_ >= 0; }
  void write(const std::vector<uint8_t>& packet) override;
  std::vector<uint8_t> read() override;
  size_t maxPacketSize() const override { return 4096; }
  std::string describe() const override;
  // A stop ends any wait for the probe at once (see Transport).
  void setStopSignal(std::shared_ptr<const StopSignal> stop) override { stop_ = std::move(stop); }

 private:
  enum class Wait { Ready, TimedOut, Stopped };
  // Waits until `fd` is ready for `events` (or has an error to report), the
  // time-out passes or the stop is requested.
  Wait waitFor(int fd, short events, int timeoutMs) const;
  [[noreturn]] void broken(const std::string& what);
  [[noreturn]] void stopped();
  void readExactly(uint8_t* out, size_t length);

  HostPort address_;
  std::chrono::milliseconds connectTimeout_;
  std::chrono::milliseconds ioTimeout_;
  std::shared_ptr<const StopSignal> stop_;
  int fd_ = -1;
  // Bytes received ahead of the response being read: responses of pipelined
  // requests often arrive together, and one receive call takes them all.
  std::vector<uint8_t> received_ = std::vector<uint8_t>(kReceiveBuffer);
  size_t receivedHead_ = 0, receivedTail_ = 0;
  static constexpr size_t kReceiveBuffer = 64 * 1024;
};

}  // namespace tarnvel::dap
