#include "dap/DapLink.h"

#include <algorithm>
#include <deque>

namespace tarnvel::dap {
namespace {

// Packet sizes beyond this are not believed: the largest CMSIS-DAP probes
// use 1024-byte reports, and a bogus size must not drive allocations.
constexpr size_t kMaxPacketSize = 4096;
constexpr size_t kMaxPacketCount = 64;
constexpr size_t kMinPacketSize = 16;

}  // namespace

DapLink::DapLink(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

void DapLink::open() {
  transport_->open();
  packetSize_ = std::min<size_t>(transport_->maxPacketSize(), 64);
  using cmd::Info;
  const uint32_t size = Info::decodeNumber(exchange(Info{Info::kPacketSize}.encode()), 64, Info::kPacketSize);
  const uint32_t count = Info::decodeNumber(exchange(Info{Info::kPacketCount}.encode()), 1, Info::kPacketCount);
  capabilities_ =
      uint8_t(Info::decodeNumber(exchange(Info{Info::kCapabilities}.encode()), 1, Info::kCapabilities));
  // Real probes use 64 bytes or more; a packet must at least hold a
  // DAP_TransferBlock write of a few words, so anything tiny is a broken probe.
  if (size < kMinPacketSize) throw Error(ErrorKind::Other, "DAP_Info: packet size too small");
  packetSize_ = std::min<size_t>({size, transport_->maxPacketSize(), kMaxPacketSize});
  packetCount_ = std::clamp<size_t>(count, 1, kMaxPacketCount);
  transport_->setPacketSize(packetSize_);
}

void DapLink::close() {
  transport_->close();
}

std::string DapLink::infoString(uint8_t item) {
  return cmd::Info::decodeString(exchange(cmd::Info{item}.encode()));
}

void DapLink::writePacket(const Bytes& request) {
  if (request.empty() || request.size() > packetSize_) {
    throw Error(ErrorKind::Other, std::string(cmd::name(request.empty() ? 0xFF : request[0])) +
                                      ": request exceeds the packet size");
  }
  transport_->write(request);
  ++packetsSent_;
}

Bytes DapLink::readPacket(uint8_t expectedId) {
  Bytes response = transport_->read();
  checkInStep(response, expectedId);
  return response;
}

void DapLink::checkInStep(const Bytes& response, uint8_t expectedId) {
  if (!response.empty() && response[0] == expectedId) return;
  // 0xFF alone is a probe's answer to a command it does not know: in step.
  if (response.size() >= 1 && response[0] == 0xFF) cmd::expectHeader(response, expectedId, 1);
  // Anything else means responses no longer match requests; every later
  // answer could belong to another request, so the link is given up.
  transport_->close();
  throw OutOfStep(std::string(cmd::name(expectedId)) + ": response out of step with the requests");
}

Bytes DapLink::exchange(const Bytes& request) {
  writePacket(request);
  ++roundTrips_;
  return readPacket(request[0]);
}

size_t DapLink::packetsInFlight() const {
  // A packet full of reads: one 46-cycle SWD transaction per 4 bytes.
  const double wire = swdHz_ ? double(packetSize_ / 4) * 46.0 / swdHz_ : 0;
  return wire > kSlowPacketSeconds ? 1 : packetCount_;
}

std::vector<Bytes> DapLink::pipeline(const std::vector<Bytes>& requests,
                                     const std::function<bool(const Bytes&)>& stop) {
  // Refuse an oversized request before anything of the batch is sent.
  for (const Bytes& r : requests) {
    if (r.empty() || r.size() > packetSize_) writePacket(r);
  }
  std::vector<Bytes> responses;
  responses.reserve(requests.size());
  size_t sent = 0;
  bool stopped = false;
  stream([&]() -> const Bytes* { return !stopped && sent < requests.size() ? &requests[sent++] : nullptr; },
         [&](Bytes&& response) {
           if (stop && stop(response)) stopped = true;
           responses.push_back(std::move(response));
         });
  return responses;
}

void DapLink::stream(const std::function<const Bytes*()>& next, const std::function<void(Bytes&&)>& take) {
  const size_t inFlight = packetsInFlight();
  std::deque<uint8_t> expected;  // command ids of the unanswered requests
  bool ended = false, halted = false;
  for (;;) {
    while (!ended && !halted && expected.size() < inFlight) {
      const Bytes* request = next();
      if (!request) {
        ended = true;
        break;
      }
      // A stop keeps back what is left to send, never what was all sent.
      if (stopRequested()) {
        halted = true;
        break;
      }
      writePacket(*request);
      expected.push_back((*request)[0]);
    }
    if (expected.empty()) break;
    ++roundTrips_;
    Bytes response = transport_->read();
    checkInStep(response, expected.front());
    expected.pop_front();
    take(std::move(response));
  }
  if (halted) throw Error(ErrorKind::Stopped, "Stopped");
}

}  // namespace tarnvel::dap
