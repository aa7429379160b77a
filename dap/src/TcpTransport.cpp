/*
 * Carries probe packets over a TCP socket, each wrapped in a frame by the framing helpers. open
 * resolves the host, tries each resolved address with a non-blocking connect bounded by the
 * connect time-out, and keeps the first that succeeds. write and read loop over partial socket
 * calls and block only in waitFor, which also watches the shared stop signal. read takes a header,
 * then exactly the payload length it names, serving bytes from a receive buffer before asking the
 * socket again. A transport or stop failure closes the socket and throws, so the next use needs
 * open again.
 */
#include "dap/TcpTransport.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dap/Framing.h"
#include "dap/TargetMemory.h"

namespace tarnvel::dap {

// The few socket calls that differ between Winsock and POSIX.
namespace {
#ifdef _WIN32
using SocketLength = int;
constexpr int kSendFlags = 0;
// Startup runs once per process; its result is not checked, so a failure surfaces at the first
// socket call instead.
void initSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
int lastError() {
  return WSAGetLastError();
}
// A non-blocking Winsock connect reports WSAEWOULDBLOCK where POSIX gives EINPROGRESS, so both
// mean the connect is still under way.
bool inProgress(int e) {
  return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
}
bool retry(int e) {
  return e == WSAEINTR || e == WSAEWOULDBLOCK;
}
std::string errorText(int e) {
  return "socket error " + std::to_string(e);
}
void setNonBlocking(int fd) {
  u_long on = 1;
  ioctlsocket(SOCKET(fd), FIONBIO, &on);
}
void closeSocket(int fd) {
  closesocket(SOCKET(fd));
}
int pollSome(pollfd* p, int count, int timeoutMs) {
  return WSAPoll(p, ULONG(count), timeoutMs);
}
long sendSome(int fd, const uint8_t* data, size_t n) {
  return ::send(SOCKET(fd), reinterpret_cast<const char*>(data), int(n), kSendFlags);
}
long recvSome(int fd, uint8_t* data, size_t n) {
  return ::recv(SOCKET(fd), reinterpret_cast<char*>(data), int(n), 0);
}
#else
using SocketLength = socklen_t;
void initSockets() {}
int lastError() {
  return errno;
}
bool inProgress(int e) {
  return e == EINPROGRESS;
}
bool retry(int e) {
  return e == EINTR || e == EAGAIN || e == EWOULDBLOCK;
}
std::string errorText(int e) {
  return std::strerror(e);
}
void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);  // not inherited by readelf/objdump children
}
void closeSocket(int fd) {
  ::close(fd);
}
int pollSome(pollfd* p, int count, int timeoutMs) {
  return ::poll(p, nfds_t(count), timeoutMs);
}
// MSG_NOSIGNAL: a peer that went away must give an error, not SIGPIPE.
long sendSome(int fd, const uint8_t* data, size_t n) {
  return long(::send(fd, data, n, MSG_NOSIGNAL));
}
long recvSome(int fd, uint8_t* data, size_t n) {
  return long(::recv(fd, data, n, 0));
}
#endif
}  // namespace

// Examples: "[::1]:5000" gives host "::1" and port 5000; "probe" and "probe:" give port 4441;
// "::1" is rejected for having several colons without brackets; "[::1]x" is rejected. On failure
// out is left untouched.
bool parseHostPort(const std::string& text, HostPort& out) {
  std::string host = text;
  std::string port;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      port = host.substr(close + 2);
    }
    host = host.substr(1, close - 1);
  } else {
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
      if (host.find(':') != colon) return false;  // bare IPv6 needs brackets
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
  }
  if (host.empty()) return false;
  uint16_t number = 4441;
  if (!port.empty()) {
    // At most five digits keeps stoul from overflowing; "70000" passes here and is rejected by the
    // range check below.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::stoul(port);
    if (value == 0 || value > 65535) return false;
    number = uint16_t(value);
  }
  out.host = host;
  out.port = number;
  return true;
}

TcpTransport::TcpTransport(HostPort address, std::chrono::milliseconds connectTimeout,
                           std::chrono::milliseconds ioTimeout)
    : address_(std::move(address)), connectTimeout_(connectTimeout), ioTimeout_(ioTimeout) {}

TcpTransport::~TcpTransport() {
  close();
}

std::string TcpTransport::describe() const {
  return "TCP " + address_.host + ":" + std::to_string(address_.port);
}

void TcpTransport::broken(const std::string& what) {
  close();
  throw Error(ErrorKind::Transport, describe() + ": " + what);
}

void TcpTransport::stopped() {
  close();
  throw Error(ErrorKind::Stopped, "Stopped");
}

// Polls the socket together with the stop signal's wake handle. Without a handle the wait is cut
// into slices; for example 50 ms becomes 20, 20, then 10, and the last slice equals what remains,
// so a silent 10 ms ends in TimedOut.
TcpTransport::Wait TcpTransport::waitFor(int fd, short events, int timeoutMs) const {
  // Without a wake-up handle the stop is looked at every 20 ms.
  constexpr int kStopCheckMs = 20;
  const int wake = stop_ ? stop_->waitHandle() : -1;
  for (;;) {
    if (stop_ && stop_->requested()) return Wait::Stopped;
    pollfd p[2] = {{decltype(pollfd::fd)(fd), events, 0}, {decltype(pollfd::fd)(wake), POLLIN, 0}};
    const int count = wake >= 0 ? 2 : 1;
    const int slice = stop_ && wake < 0 ? std::min(timeoutMs, kStopCheckMs) : timeoutMs;
    const int ready = pollSome(p, count, slice);
    if (ready < 0) {
      if (retry(lastError())) continue;
      return Wait::Ready;  // the socket call that follows reports the error
    }
    // A readable wake handle wins even when the socket is ready too, so a stop is never hidden by
    // pending data.
    if (count == 2 && p[1].revents) return Wait::Stopped;
    if (ready > 0) return Wait::Ready;
    if (slice == timeoutMs) return Wait::TimedOut;
    timeoutMs -= slice;
  }
}

void TcpTransport::open() {
  // Closing first drops any earlier socket and its buffered bytes.
  close();
  initSockets();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(address_.host.c_str(), std::to_string(address_.port).c_str(), &hints, &list) != 0 ||
      !list) {
    throw Error(ErrorKind::Transport, describe() + ": host not found");
  }
  std::string failure = "connection refused";
  // The loop ends at the first address that connects, because fd_ is then set; failure keeps the
  // reason from the last address tried.
  for (addrinfo* ai = list; ai && fd_ < 0; ai = ai->ai_next) {
    const int fd = int(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
    if (fd < 0) continue;
    setNonBlocking(fd);
    int rc = ::connect(fd, ai->ai_addr, SocketLength(ai->ai_addrlen));
    if (rc != 0 && inProgress(lastError())) {
      const Wait wait = waitFor(fd, POLLOUT, int(connectTimeout_.count()));
      // fd_ is still -1 here, so the candidate socket and the address list are freed by hand
      // before throwing.
      if (wait == Wait::Stopped) {
        closeSocket(fd);
        freeaddrinfo(list);
        throw Error(ErrorKind::Stopped, "Stopped");
      }
      if (wait == Wait::Ready) {
        int error = 0;
        SocketLength len = sizeof error;
        // After POLLOUT, SO_ERROR tells whether the connect actually succeeded.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
        rc = error == 0 ? 0 : -1;
        if (error) failure = errorText(error);
      } else {
        rc = -1;
        failure = "connection timed out";
      }
    }
    if (rc == 0) {
      int one = 1;
      // Disables Nagle's algorithm so each small command packet is sent at once rather than held
      // for coalescing.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      fd_ = fd;
    } else {
      closeSocket(fd);
    }
  }
  freeaddrinfo(list);
  if (fd_ < 0) throw Error(ErrorKind::Transport, describe() + ": " + failure);
}

void TcpTransport::close() {
  // Clearing the buffer indices keeps a reopened connection from seeing bytes left from the old
  // one.
  receivedHead_ = receivedTail_ = 0;
  if (fd_ >= 0) {
    closeSocket(fd_);
    fd_ = -1;
  }
}

void TcpTransport::write(const std::vector<uint8_t>& packet) {
  if (fd_ < 0) throw Error(ErrorKind::Transport, describe() + ": not open");
  // Thrown as a plain error without broken, so the connection stays open for the next packet.
  if (packet.size() > 0xFFFF) throw Error(ErrorKind::Other, describe() + ": packet too long");
  const std::vector<uint8_t> frame = framing::tcpFrame(packet);
  // The socket is non-blocking: send what it takes now, wait only when it is full.
  size_t sent = 0;
  while (sent < frame.size()) {
    const long n = sendSome(fd_, frame.data() + sent, frame.size() - sent);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    // A zero return or a retryable error falls through to wait until the socket takes more; broken
    // and stopped close the socket and throw, so neither returns.
    if (n < 0 && !retry(lastError())) broken(errorText(lastError()));
    const Wait wait = waitFor(fd_, POLLOUT, int(ioTimeout_.count()));
    if (wait == Wait::Stopped) stopped();
    if (wait == Wait::TimedOut) broken("write timed out");
  }
}

void TcpTransport::readExactly(uint8_t* out, size_t length) {
  // What has arrived is taken first; only an empty socket is waited on, and a
  // stop ends that wait.
  size_t got = 0;
  while (got < length) {
    // Bytes already received are copied out first; a recv may have fetched more than this call
    // needs, and the rest stays for the next read.
    if (receivedHead_ < receivedTail_) {
      const size_t n = std::min(length - got, receivedTail_ - receivedHead_);
      std::copy_n(received_.data() + receivedHead_, n, out + got);
      receivedHead_ += n;
      got += n;
      continue;
    }
    // The buffer is empty, so its indices restart at zero and recv fills it from the front.
    receivedHead_ = receivedTail_ = 0;
    const long n = recvSome(fd_, received_.data(), received_.size());
    if (n > 0) {
      receivedTail_ = size_t(n);
      continue;
    }
    // recv returning zero means the peer closed the connection.
    if (n == 0) broken("connection closed");
    if (!retry(lastError())) broken(errorText(lastError()));
    const Wait wait = waitFor(fd_, POLLIN, int(ioTimeout_.count()));
    if (wait == Wait::Stopped) stopped();
    if (wait == Wait::TimedOut) broken("no response from the probe");
  }
}

std::vector<uint8_t> TcpTransport::read() {
  if (fd_ < 0) throw Error(ErrorKind::Transport, describe() + ": not open");
  uint8_t header[framing::kTcpHeaderSize];
  readExactly(header, sizeof header);
  const auto parsed = framing::parseTcpHeader(header, sizeof header);
  // A bad header leaves the stream position unknown, so the connection is closed instead of
  // resynchronised.
  if (!parsed || parsed->type != framing::kTcpResponse) broken("bad packet header");
  // A zero length gives an empty payload, and readExactly returns at once.
  std::vector<uint8_t> payload(parsed->length);
  readExactly(payload.data(), payload.size());
  return payload;
}

}  // namespace tarnvel::dap
