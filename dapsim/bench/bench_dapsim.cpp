// How fast the simulator itself runs (real time, not modelled time): it has to
// stay well ahead of the probes it models, in process and over TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"

using namespace tarnvel;

using namespace tarnvel::dapsim;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a DAP_Transfer request: id, DAP index 0 and the transfer count, then each request byte.
// Only writes (kRnW clear) carry a 4-byte little-endian value, so {0x00, 0x1E} adds 0x1E, 0, 0, 0.
std::vector<uint8_t> transfer(std::initializer_list<std::pair<uint8_t, uint32_t>> ops) {
  std::vector<uint8_t> b{kDapTransfer, 0, uint8_t(ops.size())};
  for (auto [req, value] : ops) {
    b.push_back(req);
    if (!(req & kRnW))
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(value >> (8 * i)));
  }
  return b;
}

bool bringUp(SimProbe& p) {
  p.process({kDapConnect, 1});
  p.process({kDapSwjSequence, 136, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9E, 0xE7, 0xFF, 0xFF, 0xFF,
             0xFF, 0xFF, 0xFF, 0xFF, 0x00});
  p.process(transfer({{kRnW, 0}, {0x00, 0x1E}, {0x08, 0}, {0x04, 0x50000000}}));
  p.process(transfer({{kRnW | 0x04, 0}}));
  std::vector<uint8_t> r =
      p.process(transfer({{kRnW | 0x04, 0}, {kAPnDP, 0x23000052}, {kAPnDP | 0x04, 0x20000000}}));
  // The last request runs one read and two AP writes. A 7-byte answer (id, count, ack, one 4-byte
  // value) with ack 1 means all three went through OK.
  return r.size() == 7 && r[2] == 1;
}

// Reads 126 words from one AP register, so 504 bytes come back behind a 4-byte header (id, u16
// count, ack).
const std::vector<uint8_t> kBlock{kDapTransferBlock, 0, 126, 0, kAPnDP | kRnW | 0x0C};  // 504 data bytes

double inProcess() {
  SimProbe p(ProbeModel::highSpeedBulk());
  if (!bringUp(p)) return 0;
  size_t bytes = 0;
  auto start = Clock::now();
  // Subtracting the 4 header bytes counts only data, 504 per call.
  for (int i = 0; i < 20000; ++i) bytes += p.process(kBlock).size() - 4;
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  return bytes / s / 1e6;
}

double overTcp() {
  SimProbe p(ProbeModel::highSpeedBulk());
  if (!bringUp(p)) return 0;
  ServerOptions o;
  // Port 0 lets the server pick a free port, which server.port() reports after start().
  o.port = 0;
  Server server(p, o);
  std::string error;
  if (!server.start(&error)) return 0;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  // Frame header as Server.h lays it out: signature, u16 payload length (5 fits the low byte),
  // type 1 request, 0.
  std::vector<uint8_t> frame{0x44, 0x41, 0x50, 0x00, uint8_t(kBlock.size()), 0, 1, 0};
  frame.insert(frame.end(), kBlock.begin(), kBlock.end());
  std::vector<uint8_t> batch;
  // Four frames per send keep the model's four buffers busy, so requests pipeline.
  for (int i = 0; i < 4; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
  // Each answer is an 8-byte frame header, 4-byte block header and 504 data bytes: 516 bytes,
  // times 4 is 2064.
  const size_t answer = 4 * (8 + 4 + 504);
  std::vector<uint8_t> buf(answer);
  int rounds = 2000;
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (::send(fd, batch.data(), batch.size(), 0) != ssize_t(batch.size())) return 0;
    size_t got = 0;
    while (got < answer) {
      // recv may return part of the batch, so this loops until all 2064 bytes are in.
      ssize_t n = ::recv(fd, buf.data() + got, answer - got, 0);
      if (n <= 0) return 0;
      got += size_t(n);
    }
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  // Each round answers 4 packets, so 2000 rounds give 8000 packets over the measured time.
  return rounds * 4 / s;
}

}  // namespace

int main() {
  std::printf("BENCH dapsim_block_read_in_process %.1f MB/s\n", inProcess());
  std::printf("BENCH dapsim_block_read_tcp_packets %.0f packets/s\n", overTcp());
  return 0;
}
