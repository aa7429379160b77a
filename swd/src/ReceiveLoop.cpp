#include "swd/ReceiveLoop.h"

#include <algorithm>

#include "swd/PrintControlBlock.h"

namespace tarnvel::swd {

namespace {

void writeReadOffset(dap::TargetMemory& memory, uint32_t at, uint32_t value) {
  if (at % 4 == 0) {
    memory.writeWords(at, &value, 1);
  } else {
    // A block found at an odd address still gets its offset as one little-endian word.
    const uint8_t le[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    memory.writeBytes(at, le, sizeof le);
  }
}

}  // namespace

std::string UpBufferDrain::drain(dap::TargetMemory& memory, uint32_t aUpAddr) {
  if (uint64_t(aUpAddr) + kRingBufferSize > (uint64_t(1) << 32)) {
    throw CorruptDescriptor("up buffer descriptor runs past the address space");
  }
  uint8_t raw[kRingBufferSize];
  memory.read(aUpAddr, raw, sizeof raw);
  const RingBuffer rb = RingBuffer::fromBytes(raw);

  if (held_) {
    // The firmware never writes RdOff: only the write-back can have put it there.
    std::optional<Held> held = std::move(held_);
    held_.reset();
    if (held->aUpAddr == aUpAddr && rb.RdOff == held->to) return std::move(held->bytes);
  }

  std::string why = rb.corruption();
  if (!why.empty()) throw CorruptDescriptor(why);
  if (rb.RdOff == rb.WrOff) return {};

  // From RdOff up to WrOff, or to the end of the area and on from 0 to WrOff
  // when the firmware has wrapped; at most kMaxPassBytes in all.
  const bool wrapped = rb.WrOff < rb.RdOff;
  const uint32_t first = std::min((wrapped ? rb.SizeOfBuffer : rb.WrOff) - rb.RdOff, kMaxPassBytes);
  const uint32_t second = wrapped ? std::min(rb.WrOff, kMaxPassBytes - first) : 0;
  std::string bytes(size_t(first) + second, '\0');
  uint8_t* out = reinterpret_cast<uint8_t*>(bytes.data());
  memory.read(rb.pBuffer + rb.RdOff, out, first);
  if (second > 0) memory.read(rb.pBuffer, out + first, second);

  uint32_t next = second > 0 ? second : rb.RdOff + first;
  if (next == rb.SizeOfBuffer) next = 0;
  try {
    writeReadOffset(memory, aUpAddr + kRdOffOffset, next);
  } catch (const dap::Error& e) {
    // Acknowledged (in part): it may have landed; the next pass decides.
    if (e.done() > 0) held_ = Held{aUpAddr, next, std::move(bytes)};
    throw;
  }
  return bytes;
}

std::string drainUpBuffer(dap::TargetMemory& memory, uint32_t aUpAddr) {
  return UpBufferDrain().drain(memory, aUpAddr);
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
    std::string chars = drain_.drain(*dap_, aUpAddr_);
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

}  // namespace tarnvel::swd
