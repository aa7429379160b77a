// A firmware that prints through the print control block: it keeps the block
// ("OMBRIX" id, two up and two down ring-buffer descriptors) in its RAM and
// writes its output into up buffer 0 the way target firmware does. It writes
// at WrOff, wraps at the end of the data area and never overwrites bytes the
// host has not read yet (RdOff): when the ring is full it waits, or drops the
// message, as chosen. A terminal is selected by the byte 0xFF and a hex digit.
//
// Layout from the block address B (all words little-endian):
//   B+0    acID "OMBRIX Print" padded with zeros to 16 bytes (written last)
//   B+16   MaxNumUpBuffers = 2, B+20 MaxNumDownBuffers = 2
//   B+24   up 0   {sName, pBuffer, SizeOfBuffer, WrOff, RdOff, Flags}
//   B+48   up 1, B+72 down 0, B+96 down 1
//   B+120  the names "Terminal", "Aux"
//   B+256  up 0 data area (upSize bytes), then 16 bytes each for up 1, down 0, down 1
//
// The firmware can run on its own thread (run(), as dapsim::Firmware) or be
// driven step by step over any Bus, e.g. a plain byte array in tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "PrintSources.h"
#include "dapsim/Firmware.h"

namespace tarnvel::dapsim {

class PrintFirmware : public Firmware {
 public:
  enum class WhenFull { Wait, Drop };

  struct Options {
    uint32_t block = 0x20000800;  // where the control block lives
    uint32_t upSize = 1024;       // size of up buffer 0's data area
    WhenFull whenFull = WhenFull::Wait;
    uint32_t periodMicros = 0;  // pause after each message; 0 prints continuously
  };

  // Parses scenario arguments "key=value,...": block=0x20000800, size=1024,
  // full=wait|drop, period_us=N, seed=N (for sources that use it), terminals=N.
  // Unknown keys or bad values set `error`.
  static Options parseOptions(const std::string& args, std::string* error);

  PrintFirmware(std::unique_ptr<PrintSource> source, Options options);

  // Offsets inside the block and the derived addresses.
  static constexpr uint32_t kUp0 = 24, kWrOff = 12, kRdOff = 16, kDataOffset = 256;
  uint32_t descriptorAddress() const { return options_.block + kUp0; }
  uint32_t dataAddress() const { return options_.block + kDataOffset; }
  const Options& options() const { return options_; }

  // Writes the block with empty rings. Takes the bus lock.
  bool install(Bus& bus);

  // Writes as much of `bytes` as fits now (one step under the bus lock) and
  // returns how many were written.
  size_t write(Bus& bus, const char* bytes, size_t length);

  // Prints one message by the full-ring rule: Wait writes it piece by piece
  // as the host frees space (returns false only when `stop` is set first);
  // Drop writes it whole or not at all (returns false when dropped).
  bool print(Bus& bus, const std::string& message, const std::atomic<bool>& stop);

  // Fills the ring from the source until it is full, as a firmware printing
  // continuously would between two host passes; a message that does not fit
  // is kept and continued next time (Wait) or dropped (Drop).
  void fill(Bus& bus);

  // install(), then print the source's messages until `stop`.
  void run(Bus& bus, const std::atomic<bool>& stop) override;

  uint64_t printedBytes() const { return printedBytes_.load(); }
  uint64_t droppedMessages() const { return droppedMessages_.load(); }

 private:
  std::unique_ptr<PrintSource> source_;
  Options options_;
  std::string pending_;  // the rest of a message that fill() could not finish
  std::atomic<uint64_t> printedBytes_{0};
  std::atomic<uint64_t> droppedMessages_{0};
};

}  // namespace tarnvel::dapsim
