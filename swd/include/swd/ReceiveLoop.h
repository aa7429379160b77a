// The receive loop of the SWD print without its thread: one pass drains up
// buffer 0 of the print control block, writes the read offset back and
// decodes the new characters; failures are classified by their text.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "dap/TargetMemory.h"
#include "probe/Connection.h"
#include "probe/ThreadConnection.h"
#include "swd/TerminalDecoder.h"

namespace tarnvel::swd {

using tarnvel::probe::FailureKind;

// A single pass never reads more than this, however large the target says its
// data area is; the rest is read in the next passes.
inline constexpr uint32_t kMaxPassBytes = 64 * 1024;

// The drain of up buffer 0, one pass at a time. A pass reads the 24-byte
// descriptor at `aUpAddr`, reads the unread bytes from RdOff up to WrOff or,
// when the firmware has wrapped, from RdOff to the end of the data area and
// then from 0 to WrOff, and writes the new read offset back as one 32-bit
// word at `aUpAddr` + 16 (nothing when nothing was read). Each byte becomes
// one char. A corrupt descriptor throws CorruptDescriptor before anything is
// read from the data area or written back.
//
// Every byte is delivered exactly once whatever a failure leaves behind: when
// the write-back fails after the target acknowledged the write (a WAIT on the
// probe's check read, say), the write may have landed or not. The pass then
// fails and keeps its bytes with the offset it meant to write; the next
// descriptor read decides: RdOff at that offset, the write landed and the
// kept bytes are delivered (alone, that pass); anything else, it did not and
// the bytes, still unread in the ring, are read again.
class UpBufferDrain {
 public:
  std::string drain(dap::TargetMemory& memory, uint32_t aUpAddr);
  bool holding() const { return held_.has_value(); }

 private:
  struct Held {
    uint32_t aUpAddr, to;
    std::string bytes;
  };
  std::optional<Held> held_;
};

// One pass of a fresh drain (nothing held from before).
std::string drainUpBuffer(dap::TargetMemory& memory, uint32_t aUpAddr);

class CorruptDescriptor : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ReceiveLoop {
 public:
  enum class Result {
    Delivered,  // `lists` holds the pass's 17 lists (possibly all empty)
    Closed,     // stop requested: the core handle is dropped, send the closing notice
    ProbeGone,  // "read error": send it and end
    Failed,     // memory fault, lost acknowledge (after the reconnection) or any other
  };

  struct Pass {
    Result result = Result::Failed;
    TerminalLists lists;
    DisplayMode mode = DisplayMode::Waveform;  // the mode the lists were decoded in
    std::string failure;                       // the failure's text for ProbeGone and Failed
    FailureKind kind = FailureKind::Other;
  };

  // `dap` is read through in every pass; after a lost acknowledge
  // `reconnector` (when given) reconnects it in place, and the print control
  // block is searched again from 0x20000000 through it.
  ReceiveLoop(dap::TargetMemory* dap, uint32_t aUpAddr, probe::Reconnectable* reconnector = nullptr);

  // `mode` is read when the new characters are decoded, so a change made
  // while the pass reads applies to this pass's decoding.
  Pass pass(bool stopRequested, const std::atomic<DisplayMode>& mode);
  Pass pass(bool stopRequested, DisplayMode mode) {
    return pass(stopRequested, std::atomic<DisplayMode>(mode));
  }

  uint32_t aUpAddr() const { return aUpAddr_; }
  dap::TargetMemory* dap() const { return dap_; }
  const TerminalDecoder& decoder() const { return decoder_; }
  // Bytes taken from the up buffer since construction.
  uint64_t bytesDrained() const { return bytesDrained_; }

 private:
  void reconnect();

  dap::TargetMemory* dap_;
  uint32_t aUpAddr_;
  probe::Reconnectable* reconnector_;
  TerminalDecoder decoder_;
  UpBufferDrain drain_;
  uint64_t bytesDrained_ = 0;
};

}  // namespace tarnvel::swd
