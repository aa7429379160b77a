// The lowest layer of the probe host library: moves whole CMSIS-DAP packets
// to and from one probe. Framing (HID report ids and padding, the network
// header) stays inside each implementation; callers see command bytes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dap/StopSignal.h"

namespace tarnvel::dap {

class Transport {
 public:
  virtual ~Transport() = default;

  // Both throw dap::Error of kind Transport when the probe cannot be reached.
  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;

  // Sends one command packet (without any framing).
  virtual void write(const std::vector<uint8_t>& packet) = 0;
  // Receives the next response packet, in request order. A transport that
  // pads (HID) returns the padded report; the command layer ignores the tail.
  virtual std::vector<uint8_t> read() = 0;

  // The largest packet the transport itself can carry, before DAP_Info has
  // been asked; the command layer uses the smaller of this and the probe's.
  virtual size_t maxPacketSize() const = 0;
  // Called once the probe's own packet size is known (HID pads to it).
  virtual void setPacketSize(size_t size) { (void)size; }

  // A transport that waits on a handle the stop can wake (TCP) watches
  // `stop`: once it is requested, an open, write or read that would wait for
  // the probe fails at once with ErrorKind::Stopped and the transport closes
  // (a response still owed would put the stream out of step). Data the probe
  // has already sent is still taken. Null: no stop. Others ignore it and end
  // their waits by their own time-outs.
  virtual void setStopSignal(std::shared_ptr<const StopSignal> stop) { (void)stop; }

  // A short description for messages ("TCP 127.0.0.1:4441", "USB v2 ...").
  virtual std::string describe() const = 0;
};

}  // namespace tarnvel::dap
