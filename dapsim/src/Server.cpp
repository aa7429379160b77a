/*
 * Serves a SimProbe to one TCP client at a time on a background thread. Framed request packets are
 * passed to SimProbe::process, and each non-empty response is sent back in a response frame. A
 * pipe is the wake channel: stop writes a byte to it, which ends every poll in serve, serveClient
 * and waitWhileFrozen. In real time mode the server sleeps for the model's exchange latency and
 * the probe's response delay. It also groups back-to-back requests, which lets the probe model
 * pipelining.
 */
#include "dapsim/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarnvel::dapsim {

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Loops until the whole buffer is sent, because send may write only part of it. With MSG_NOSIGNAL
// a closed peer gives an error instead of SIGPIPE.
bool sendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

void sleepSeconds(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

Server::Server(SimProbe& probe, ServerOptions options) : probe_(probe), options_(std::move(options)) {}

Server::~Server() {
  stop();
}

bool Server::start(std::string* error) {
  // Each failure closes everything start may have opened, so a later start begins from a clean
  // state.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    closeFd(listenFd_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
    return false;
  };
  if (thread_.joinable()) return fail("already started");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.bindAddress.c_str(), &address.sin_addr) != 1)
    return fail("not an IPv4 address: " + options_.bindAddress);
  int fds[2];
  if (::pipe(fds) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail("bind " + options_.bindAddress + ":" + std::to_string(options_.port) + ": " +
                std::strerror(errno));
  if (::listen(listenFd_, 8) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  // The bound port is read back, so a configured port 0 reports the port the kernel chose.
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  stopping_ = false;
  thread_ = std::thread(&Server::serve, this);
  return true;
}

void Server::stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    char byte = 1;
    // A byte on the wake pipe makes the serve thread's poll return, so join does not wait for a
    // client.
    ssize_t ignored = ::write(wakeWrite_, &byte, 1);
    (void)ignored;
    thread_.join();
  }
  closeFd(listenFd_);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

void Server::serve() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Activity on the wake pipe ends the loop, even when a connection is also pending.
    if (fds[1].revents) return;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A client counts even when it is turned away because the probe is dropped.
    ++clients_;
    // An unplugged probe takes no connections.
    if (!probe_.connectionDropped()) {
      int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Clients are served one after another: accept is not called again until serveClient
      // returns.
      serveClient(client);
    }
    ::close(client);
  }
}

// A frozen probe answers nothing: the request waits, the connection stays open.
bool Server::waitWhileFrozen() {
  if (!probe_.frozen()) return true;
  // holding_ is true only while a request is held here.
  holding_ = true;
  while (probe_.frozen() && !stopping_) {
    // Polls the wake pipe with a 20 ms timeout, so both unfreezing and stop are noticed.
    pollfd wake{wakeRead_, POLLIN, 0};
    ::poll(&wake, 1, 20);
  }
  holding_ = false;
  return !stopping_;
}

// Requests that arrive while the server is still busy with earlier ones were
// sent before the host waited: they count as outstanding for the exchange rule.
// When the server finds no data waiting, the host is waiting for its responses.
void Server::serveClient(int fd) {
  std::vector<uint8_t> buffer;
  size_t consumed = 0;
  size_t group = 0;
  uint8_t chunk[16384];
  const ProbeModel model = probe_.model();
  while (!stopping_) {
    // Handles every complete frame already buffered. A frame is a header (little-endian 32-bit
    // signature, 16-bit length, type byte) followed by length payload bytes.
    while (buffer.size() - consumed >= kFrameHeaderSize) {
      const uint8_t* h = buffer.data() + consumed;
      uint32_t signature = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
      size_t length = size_t(h[4]) | size_t(h[5]) << 8;
      // A wrong signature or a non-request type closes the connection.
      if (signature != kFrameSignature || h[6] != kFrameRequest) return;
      // A partial frame stays in the buffer until more bytes arrive.
      if (buffer.size() - consumed < kFrameHeaderSize + length) break;
      // The wait happens before the frame is consumed, so a frozen request is processed once the
      // freeze lifts.
      if (!waitWhileFrozen()) return;
      std::vector<uint8_t> request(h + kFrameHeaderSize, h + kFrameHeaderSize + length);
      consumed += kFrameHeaderSize + length;
      // Sleeps once per run of packetCount requests; with packetCount 4, requests 0, 4 and 8 of a
      // run sleep.
      if (options_.realTime && group % model.packetCount == 0) sleepSeconds(model.exchangeLatency);
      // A host keeps at most packetCount requests unanswered: when more came
      // in a row, it had read earlier answers in between (on a fast loopback
      // the next request is already here when the server looks).
      std::vector<uint8_t> response =
          probe_.process(request, std::min<size_t>(group, size_t(model.packetCount) - 1));
      // group counts the requests seen since the host was last found waiting.
      ++group;
      // An empty response either means the probe dropped, which ends the session, or comes from a
      // command that has no response.
      if (response.empty()) {
        if (probe_.connectionDropped()) return;
        continue;  // DAP_TransferAbort has no response
      }
      sleepSeconds(probe_.responseDelay());
      // The response length is written little-endian in bytes 4 and 5, as the parser above reads
      // it.
      uint8_t header[kFrameHeaderSize] = {
          0x44, 0x41, 0x50, 0x00, uint8_t(response.size()), uint8_t(response.size() >> 8), kFrameResponse, 0};
      // A failed send ends the session.
      if (!sendAll(fd, header, sizeof header) || !sendAll(fd, response.data(), response.size())) return;
    }
    // Consumed bytes are erased once per batch rather than per frame, because parsing works on
    // offsets into the buffer.
    if (consumed > 0) {
      buffer.erase(buffer.begin(), buffer.begin() + long(consumed));
      consumed = 0;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // A zero-timeout poll checks whether the host has already sent more. If not, the host is
    // waiting for answers: group restarts at 0, and the next request opens a new exchange.
    int ready = ::poll(fds, 2, 0);
    if (ready == 0) {
      group = 0;
      // While idle, the drop flag is checked every 50 ms, so dropping the probe closes an idle
      // connection.
      do {
        if (probe_.connectionDropped()) return;
        ready = ::poll(fds, 2, 50);
      } while (ready == 0);
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe ends the session during stop.
    if (fds[1].revents) return;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the peer closed the connection.
    if (n <= 0) return;
    buffer.insert(buffer.end(), chunk, chunk + n);
  }
}

}  // namespace tarnvel::dapsim
