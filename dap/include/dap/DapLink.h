// The command layer: one open probe, its packet size and count (from
// DAP_Info), a generic send that checks the echoed command id, and a pipeline
// that keeps up to `packetCount` requests in flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dap/Commands.h"
#include "dap/StopSignal.h"
#include "dap/Transport.h"

namespace tarnvel::dap {

class DapLink {
 public:
  explicit DapLink(std::unique_ptr<Transport> transport);

  Transport& transport() { return *transport_; }

  // Opens the transport and reads packet size, packet count and capabilities.
  void open();
  void close();
  bool isOpen() const { return transport_->isOpen(); }

  // Sends one request and returns its response after checking the echoed id.
  // A response with another id (bar the 0xFF of an unknown command) means the
  // stream is out of step: the transport is closed and the error is of kind
  // Transport, as for a gone probe.
  Bytes exchange(const Bytes& request);

  template <typename Cmd>
  auto send(const Cmd& command) {
    return Cmd::decode(exchange(command.encode()));
  }
  cmd::TransferResult send(const cmd::Transfer& transfer) {
    return transfer.decode(exchange(transfer.encode()));
  }
  cmd::TransferResult send(const cmd::TransferBlock& block) { return block.decode(exchange(block.encode())); }

  // Sends all requests, at most packetCount() unanswered at any time, and
  // returns the responses in order (ids checked). After a response for which
  // `stop` returns true no further request is sent; the ones in flight are
  // still read, so the stream stays in step. The result then holds fewer
  // responses than requests. (stream() over the list.)
  std::vector<Bytes> pipeline(const std::vector<Bytes>& requests,
                              const std::function<bool(const Bytes&)>& stop = nullptr);

  // A pipeline fed as it goes, for work that has no end known in advance:
  // `next` gives the request to send next (nullptr: nothing more), called
  // whenever fewer than packetsInFlight() requests are unanswered; `take`
  // gets every response in order (ids checked) as it arrives and must not
  // throw. Returns once `next` has given nullptr and every request sent is
  // answered. Once a stop is requested (setStopFlag) the request `next` gave
  // is not sent, and ErrorKind::Stopped is thrown when the requests in flight
  // are answered. A request `next` gives must stay valid until it is answered.
  void stream(const std::function<const Bytes*()>& next, const std::function<void(Bytes&&)>& take);

  // A stop request that, once made, makes pipeline() send no further packet
  // and throw ErrorKind::Stopped after the packets in flight. The transport
  // gets it too: one that can be woken (TCP) does not wait for a response
  // that has not arrived when the stop comes, so a probe that has gone silent
  // cannot hold the stop up, and the link is closed then
  // (Transport::setStopSignal). Set it before open() to let a stop end the
  // open as well.
  void setStopFlag(std::shared_ptr<const StopSignal> flag) {
    stopFlag_ = flag;
    transport_->setStopSignal(std::move(flag));
  }

  // The SWD clock the probe runs at (0: not known). At a clock so slow that
  // one full packet takes longer on the wire than kSlowPacket, pipeline()
  // keeps a single packet in flight: queued packets would hide no latency
  // worth having and would each delay a stop by a whole packet.
  void setSwdClock(uint32_t hz) { swdHz_ = hz; }
  static constexpr double kSlowPacketSeconds = 0.02;
  size_t packetsInFlight() const;

  size_t packetSize() const { return packetSize_; }
  size_t packetCount() const { return packetCount_; }
  uint8_t capabilities() const { return capabilities_; }
  std::string infoString(uint8_t item);

  // Statistics for tests and the benchmark.
  uint64_t packetsSent() const { return packetsSent_; }
  uint64_t roundTrips() const { return roundTrips_; }

 private:
  void writePacket(const Bytes& request);
  Bytes readPacket(uint8_t expectedId);
  void checkInStep(const Bytes& response, uint8_t expectedId);

  bool stopRequested() const { return stopFlag_ && stopFlag_->requested(); }

  std::unique_ptr<Transport> transport_;
  std::shared_ptr<const StopSignal> stopFlag_;
  uint32_t swdHz_ = 0;
  size_t packetSize_ = 64;
  size_t packetCount_ = 1;
  uint8_t capabilities_ = 0;
  uint64_t packetsSent_ = 0;
  uint64_t roundTrips_ = 0;
};

}  // namespace tarnvel::dap
