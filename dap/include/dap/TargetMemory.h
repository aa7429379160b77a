// Target memory as the worker threads see it: reads, word writes and exact
// byte-range writes of any size and alignment, with failures thrown as dap::Error.
// The probe library implements it over a MEM-AP; tests may implement it
// over a byte array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarnvel::dap {

// The three failure kinds the worker threads tell apart, plus everything else.
enum class ErrorKind {
  Transport,  // probe unplugged or its transport broken -> "read error"
  NoAck,      // nothing answers on SWDIO -> "No ACK received"
  Fault,      // FAULT acknowledge on a memory access -> "Memory transfer fault @..."
  Stopped,    // the caller asked the access to stop (see DapLink::setStopFlag)
  Other,      // keeps its own text
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& detail, uint32_t address = 0, uint32_t length = 0, size_t done = 0)
      : std::runtime_error(detail), kind_(kind), address_(address), length_(length), done_(done) {}
  ErrorKind kind() const { return kind_; }
  uint32_t address() const { return address_; }
  uint32_t length() const { return length_; }
  // For a failed memory access: how many bytes from the start of the range
  // the probe reports transferred before the failure (writes acknowledged OK,
  // reads whose value arrived). A write whose own acknowledge was OK has been
  // accepted by the target even when a later transfer of the same request (the
  // probe's check read, say) failed. Bytes after these may have been written
  // too (packets already queued in the probe), each at its own address.
  size_t done() const { return done_; }

 private:
  ErrorKind kind_;
  uint32_t address_;
  uint32_t length_;
  size_t done_;
};

// The answers no longer match the questions (each may belong to another
// request): the link cannot be used until it is resynchronised. A transport
// failure as far as the worker threads are concerned.
class OutOfStep : public Error {
 public:
  explicit OutOfStep(const std::string& detail) : Error(ErrorKind::Transport, detail) {}
};

// The text the worker threads compare (see failureText in the library).
std::string failureText(const Error& error);

class TargetMemory {
 public:
  virtual ~TargetMemory() = default;
  // Reads `length` bytes at `address` into `out`; any alignment.
  virtual void read(uint32_t address, uint8_t* out, size_t length) = 0;
  // Writes `count` 32-bit words (little-endian in target memory) at a word-aligned address.
  virtual void writeWords(uint32_t address, const uint32_t* words, size_t count) = 0;
  // Writes exactly the `length` bytes at `address` and nothing outside them
  // (the probe library uses word accesses for the aligned middle).
  virtual void writeBytes(uint32_t address, const uint8_t* bytes, size_t length) = 0;
};

}  // namespace tarnvel::dap
