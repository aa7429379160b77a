// The receive loop of the SWD print without its thread: one pass drains up
// buffer 0 of the print control block, writes the read offset back and
// decodes the new characters; failures are classified by their text.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "dap/TargetMemory.h"
#include "probe/Connection.h"
#include "swd/TerminalDecoder.h"

namespace swd {

using probe::FailureKind;

// A single pass never reads more than this, however large the target says its
// data area is; the rest is read in the next passes.
inline constexpr uint32_t kMaxPassBytes = 64 * 1024;

// Reads the unread bytes of the ring whose descriptor is at `aUpAddr`, from
// RdOff up to WrOff or, when the firmware has wrapped, up to the end of the
// data area, and writes the new read offset back as one 32-bit word at
// `aUpAddr` + 16 (nothing is written when nothing was read). Each byte becomes
// one char. A corrupt descriptor throws CorruptDescriptor before anything is
// read from the data area or written back.
std::string drainUpBuffer(dap::TargetMemory& memory, uint32_t aUpAddr);

class CorruptDescriptor : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the receive thread gets a new core after a lost acknowledge: the probe
// connection closes the probe, finds it again by its product name, opens it
// with the thread's clock and builds a new core. Runs on the receive thread.
class Reconnector {
 public:
  virtual ~Reconnector() = default;
  // Returns the new core (owned by the reconnector); throws on a failed step.
  // The core returned before stays valid until a later call succeeds: after a
  // failed attempt the loop goes on reading through it.
  virtual dap::TargetMemory* reconnect() = 0;
  virtual void closeProbe() = 0;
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

  ReceiveLoop(dap::TargetMemory* dap, uint32_t aUpAddr, Reconnector* reconnector = nullptr);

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
  Reconnector* reconnector_;
  TerminalDecoder decoder_;
  uint64_t bytesDrained_ = 0;
};

}  // namespace swd
