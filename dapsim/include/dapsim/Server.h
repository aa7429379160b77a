// The simulated probe behind the network encapsulation of CMSIS-DAP: every
// request and response is prefixed by 8 bytes, u32 0x00504144 ("DAP\0"), u16
// payload length, u8 type (1 request, 2 response), u8 0, all little-endian.
// Clients are served one at a time, in turn; requests are answered in order,
// pipelined ones included. A frame with a bad signature or type closes the
// connection. POSIX sockets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "dapsim/SimProbe.h"

namespace tarnvel::dapsim {

constexpr uint32_t kFrameSignature = 0x00504144;
constexpr uint8_t kFrameRequest = 1, kFrameResponse = 2;
constexpr size_t kFrameHeaderSize = 8;

struct ServerOptions {
  std::string bindAddress = "127.0.0.1";  // IPv4 address
  uint16_t port = 4441;                   // 0: any free port, see Server::port()
  // Really wait the model's exchange latency before answering the first request
  // of each exchange, so a GUI against the simulator feels like the real probe.
  bool realTime = false;
};

class Server {
 public:
  Server(SimProbe& probe, ServerOptions options = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts serving on a thread of its own. False with
  // `error` set when the address cannot be bound.
  bool start(std::string* error);
  void stop();
  uint16_t port() const { return port_; }  // the bound port once started
  uint64_t clientsServed() const { return clients_; }
  // True while a request waits unanswered on a frozen probe (SimProbe::freeze).
  bool holdingRequest() const { return holding_; }

 private:
  void serve();
  void serveClient(int fd);
  bool waitWhileFrozen();  // false when the server stops meanwhile

  SimProbe& probe_;
  ServerOptions options_;
  int listenFd_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> clients_{0};
  std::atomic<bool> holding_{false};
  std::thread thread_;
};

}  // namespace tarnvel::dapsim
