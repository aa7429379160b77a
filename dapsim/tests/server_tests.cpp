// The simulator behind a real loopback socket with the 8-byte "DAP\0" framing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Packets.h"
#include "dapsim/Server.h"

namespace tarnvel::dapsim {
namespace {

using test::Bytes;

// Builds the 8-byte header: the signature little-endian in bytes 0-3, the payload length
// little-endian in bytes 4-5, the type in byte 6 and zero in byte 7, followed by the payload. The
// defaults make a valid request; tests override the type or the signature to build bad frames.
Bytes frame(const Bytes& payload, uint8_t type = kFrameRequest, uint32_t signature = kFrameSignature) {
  Bytes f(8 + payload.size());
  const uint8_t header[8] = {uint8_t(signature),
                             uint8_t(signature >> 8),
                             uint8_t(signature >> 16),
                             uint8_t(signature >> 24),
                             uint8_t(payload.size()),
                             uint8_t(payload.size() >> 8),
                             type,
                             0};
  std::copy(header, header + 8, f.begin());
  std::copy(payload.begin(), payload.end(), f.begin() + 8);
  return f;
}

// A blocking TCP client of the server on the loopback address. It connects in the constructor, and
// its socket closes with the object.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. A short send fails the test.
  void send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  // Exactly n bytes, or fewer if the peer closes or nothing comes within 2 s.
  Bytes receive(size_t n) {
    Bytes out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      uint8_t buf[4096];
      // Asks only for what is still missing, so bytes of a following frame stay in the socket for
      // the next call.
      ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  // The payload of the next response frame (empty if none).
  Bytes response() {
    Bytes h = receive(8);
    if (h.size() != 8) return {};
    EXPECT_EQ(test::get32(h, 0), kFrameSignature);
    EXPECT_EQ(h[6], kFrameResponse);
    EXPECT_EQ(h[7], 0);
    // The payload length is the little-endian 16-bit field in bytes 4 and 5.
    return receive(size_t(h[4] | h[5] << 8));
  }
  // True only when recv returns 0 after the peer's orderly shutdown. A timeout or an arriving byte
  // gives false.
  bool closedByPeer() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    uint8_t b;
    return ::recv(fd_, &b, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct ServerTest : ::testing::Test {
  // Members initialise in declaration order, so the probe exists before the server takes it. Port
  // 0 lets the system pick a free port, which is read back through server.port().
  SimProbe probe{ProbeModel::highSpeedBulk()};
  ServerOptions options() {
    ServerOptions o;
    o.port = 0;
    return o;
  }
  Server server{probe, options()};
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    ASSERT_NE(server.port(), 0);
  }
};

TEST_F(ServerTest, AnswersPipelinedRequestsInOrder) {
  Client c(server.port());
  ASSERT_TRUE(c.connected());
  Bytes batch;
  // Three requests go out in one write before any reply is read, and the replies must come back in
  // the same order.
  for (uint8_t id : {0xFE, 0xFF, 0xF0}) {
    Bytes f = frame({kDapInfo, id});
    batch.insert(batch.end(), f.begin(), f.end());
  }
  c.send(batch);
  EXPECT_EQ(c.response(), (Bytes{kDapInfo, 1, 4}));
  // The reply holds a length of 2, then 0x00 0x02 little-endian, which is 0x0200 = 512.
  EXPECT_EQ(c.response(), (Bytes{kDapInfo, 2, 0x00, 0x02}));
  EXPECT_EQ(c.response(), (Bytes{kDapInfo, 1, 0x11}));
  // Sent before the host waited: one exchange.
  EXPECT_EQ(probe.counters().exchanges, 1u);
  // A frame trickling in byte by byte is still one request.
  Bytes f = frame({kDapInfo, 0x02});
  // Each byte is its own send, so the server has to gather one frame across many reads.
  for (uint8_t b : f) c.send({b});
  Bytes product = c.response();
  ASSERT_GT(product.size(), 2u);
  EXPECT_NE(std::string(product.begin() + 2, product.end()).find("CMSIS-DAP"), std::string::npos);
}

TEST_F(ServerTest, OversizedPayloadIsRefusedAndTheConnectionStays) {
  Client c(server.port());
  // A 600-byte payload gets a single 0xFF byte as its reply. The next frame on the same socket is
  // still answered.
  c.send(frame(Bytes(600, kDapInfo)));
  EXPECT_EQ(c.response(), Bytes{0xFF});
  c.send(frame({kDapInfo, 0xFE}));
  EXPECT_EQ(c.response(), (Bytes{kDapInfo, 1, 4}));
}

TEST_F(ServerTest, BadFramingClosesTheConnection) {
  // One frame is typed as a response, and one carries a signature other than kFrameSignature. Each
  // must make the server close that connection.
  for (const Bytes& bad : {frame({kDapInfo, 0xFE}, kFrameResponse), frame({kDapInfo, 0xFE}, 1, 0x00504145)}) {
    Client c(server.port());
    c.send(bad);
    EXPECT_TRUE(c.closedByPeer());
  }
  // The server goes on with the next client.
  Client c(server.port());
  c.send(frame({kDapInfo, 0xFE}));
  EXPECT_EQ(c.response(), (Bytes{kDapInfo, 1, 4}));
}

TEST_F(ServerTest, ClientsInTurn) {
  {
    Client a(server.port());
    a.send(frame({kDapConnect, 1}));
    EXPECT_EQ(a.response(), (Bytes{kDapConnect, 1}));
  }
  Client b(server.port());
  b.send(frame({kDapInfo, 0xFE}));
  EXPECT_EQ(b.response(), (Bytes{kDapInfo, 1, 4}));
  // Client a goes out of scope before b connects, so the two are served one after the other and
  // both are counted.
  EXPECT_EQ(server.clientsServed(), 2u);
}

TEST_F(ServerTest, DroppedConnectionClosesTheSocket) {
  Client c(server.port());
  // With one request allowed before the drop, the second frame of the batch gets no reply and the
  // socket is closed.
  probe.dropAfterRequests(1);
  Bytes batch = frame({kDapInfo, 0xFE});
  Bytes second = frame({kDapInfo, 0xFF});
  batch.insert(batch.end(), second.begin(), second.end());
  c.send(batch);
  EXPECT_EQ(c.response(), (Bytes{kDapInfo, 1, 4}));
  EXPECT_TRUE(c.closedByPeer());
  // While unplugged, new clients are closed at once; after re-plugging they are served.
  Client d(server.port());
  EXPECT_TRUE(d.closedByPeer());
  probe.restoreConnection();
  Client e(server.port());
  e.send(frame({kDapInfo, 0xFE}));
  EXPECT_EQ(e.response(), (Bytes{kDapInfo, 1, 4}));
  // Dropping an idle connection closes it without a request.
  probe.dropConnection();
  EXPECT_TRUE(e.closedByPeer());
}

// A host name is refused as the bind address: start fails, and the error text names it.
TEST(Server, RefusesABadBindAddress) {
  SimProbe probe;
  ServerOptions o;
  o.bindAddress = "localhost";
  o.port = 0;
  Server server(probe, o);
  std::string error;
  EXPECT_FALSE(server.start(&error));
  EXPECT_NE(error.find("localhost"), std::string::npos);
}

}  // namespace
}  // namespace tarnvel::dapsim
