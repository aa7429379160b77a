#include "swd/ReceiveLoop.h"

#include <algorithm>

#include "swd/PrintControlBlock.h"

namespace swd {

std::string drainUpBuffer(dap::TargetMemory& memory, uint32_t aUpAddr) {
  if (uint64_t(aUpAddr) + kRingBufferSize > (uint64_t(1) << 32)) {
    throw CorruptDescriptor("up buffer descriptor runs past the address space");
  }
  uint8_t raw[kRingBufferSize];
  memory.read(aUpAddr, raw, sizeof raw);
  const RingBuffer rb = RingBuffer::fromBytes(raw);
  std::string why = rb.corruption();
  if (!why.empty()) throw CorruptDescriptor(why);
  if (rb.RdOff == rb.WrOff) return {};

  // Up to WrOff, or up to the end of the area when the firmware has wrapped;
  // the bytes from 0 to WrOff then come in the next pass.
  const uint32_t end = rb.RdOff < rb.WrOff ? rb.WrOff : rb.SizeOfBuffer;
  const uint32_t count = std::min(end - rb.RdOff, kMaxPassBytes);
  std::string bytes(count, '\0');
  memory.read(rb.pBuffer + rb.RdOff, reinterpret_cast<uint8_t*>(bytes.data()), count);

  uint32_t next = rb.RdOff + count;
  if (next == rb.SizeOfBuffer) next = 0;
  const uint32_t at = aUpAddr + kRdOffOffset;
  if (at % 4 == 0) {
    memory.writeWords(at, &next, 1);
  } else {
    // A block found at an odd address still gets its offset as one little-endian word.
    const uint8_t le[4] = {uint8_t(next), uint8_t(next >> 8), uint8_t(next >> 16), uint8_t(next >> 24)};
    memory.writeBytes(at, le, sizeof le);
  }
  return bytes;
}

ReceiveLoop::ReceiveLoop(dap::TargetMemory* dap, uint32_t aUpAddr, probe::Reconnectable* reconnector)
    : dap_(dap), aUpAddr_(aUpAddr), reconnector_(reconnector) {}

ReceiveLoop::Pass ReceiveLoop::pass(bool stopRequested, const std::atomic<DisplayMode>& mode) {
  Pass out;
  if (stopRequested) {
    dap_ = nullptr;
    out.result = Result::Closed;
    return out;
  }
  try {
    if (!dap_) throw std::runtime_error("no core");
    // The read offset is written back before decoding: bytes that fail to
    // decode are not read again.
    std::string chars = drainUpBuffer(*dap_, aUpAddr_);
    bytesDrained_ += chars.size();
    out.mode = mode.load();
    out.lists = decoder_.Check_Data_RTT(chars, out.mode);
    out.result = Result::Delivered;
    return out;
  } catch (const std::exception& e) {
    out.failure = probe::failureTextOf(e);
  }
  out.kind = probe::classifyFailure(out.failure);
  out.result = out.kind == FailureKind::ProbeGone ? Result::ProbeGone : Result::Failed;
  if (out.kind == FailureKind::LostAck) reconnect();
  return out;
}

void ReceiveLoop::reconnect() {
  // A failed attempt ends quietly; the next pass reads through the same
  // connection and is classified again.
  if (!reconnector_ || !reconnector_->reconnect()) return;
  try {
    if (std::optional<uint32_t> found = searchControlBlock(*dap_, kDefaultSearchAddress)) {
      aUpAddr_ = *found;
    } else {
      reconnector_->closeProbe();
    }
  } catch (const std::exception&) {
  }
}

}  // namespace swd
