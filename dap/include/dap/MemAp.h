// A MEM-AP (the AHB-AP of a Cortex-M) on a debug port: target memory reads of
// any size and alignment, word and byte writes, and a read of many scattered
// items in one pipelined batch. CSW and TAR are cached and written only on
// change; TAR is written again at every 1 KiB boundary, the only range over
// which auto-increment is guaranteed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dap/DebugPort.h"

namespace tarnvel::dap {

namespace apreg {
constexpr uint8_t kCsw = 0x00;
constexpr uint8_t kTar = 0x04;
constexpr uint8_t kDrw = 0x0C;
constexpr uint8_t kIdr = 0xFC;

constexpr uint32_t kCswSize8 = 0, kCswSize16 = 1, kCswSize32 = 2;
constexpr uint32_t kCswAddrIncSingle = 0x10;
// DbgSwEnable clear, privileged data access (HPROT), as common hosts set it.
constexpr uint32_t kCswBase = 0x23000000;
}  // namespace apreg

struct ReadItem {
  uint32_t address;
  uint32_t size;
};

// The sweeps of MemAp::readListRepeated().
class ListSweeps {
 public:
  virtual ~ListSweeps() = default;
  // Whether to start another sweep; asked before the first packet of each.
  virtual bool more() = 0;
  // One sweep: the items' bytes in item order, one after another (the sum of
  // their sizes), once the sweep's last response has arrived.
  virtual void done(const uint8_t* bytes, size_t length) = 0;
};

class MemAp {
 public:
  MemAp(DebugPort& dp, uint8_t apsel = 0);

  // Reads IDR and checks that the port is a MEM-AP.
  void init();
  uint32_t idr() const { return idr_; }
  DebugPort& debugPort() { return dp_; }

  // Exact reads: byte and halfword accesses at unaligned ends, words in
  // between, so nothing outside [address, address + length) is touched.
  void read(uint32_t address, uint8_t* out, size_t length);
  void writeWords(uint32_t address, const uint32_t* words, size_t count);
  void writeBytes(uint32_t address, const uint8_t* bytes, size_t length);
  // One 16-bit access at a halfword-aligned address, so the target never sees half of the value.
  void writeHalfword(uint32_t address, uint16_t value);

  // Reads all items in one pipelined batch. Items are widened to whole aligned
  // words and items at most `maxGap` bytes apart are read as one range, so
  // use it for RAM only (bytes between items are read too); maxGap 0 merges
  // only touching or overlapping items. The default merges a gap of up to two
  // words: reading them costs no more than the TAR write and RDBUFF
  // collection a separate range needs. Results come back in item order.
  std::vector<std::vector<uint8_t>> readList(const std::vector<ReadItem>& items, uint32_t maxGap = 8);

  // readList() again and again while sweeps.more() says so, the packets of
  // consecutive sweeps in flight together (DebugPort::repeat): a sweep's
  // request goes out before the previous sweep's responses are in. A failure
  // ends the sweeps and is thrown as readList() throws it; the sweep it hit
  // and those in flight behind it are never delivered. Returns the sweeps
  // delivered. Items of size 0 only: nothing to read, an error.
  size_t readListRepeated(const std::vector<ReadItem>& items, ListSweeps& sweeps, uint32_t maxGap = 8);

  // Upper bound of one read or write, so a bad length from outside cannot
  // make the batch allocate without limit.
  static constexpr size_t kMaxTransferBytes = 4u << 20;

 private:
  struct Access {
    uint32_t address;
    uint32_t size;  // 1, 2 or 4
    size_t count;
  };
  struct ListPlan;
  ListPlan planList(const std::vector<ReadItem>& items, uint32_t maxGap);
  Batch listBatch(const ListPlan& plan);
  void listBytes(const ListPlan& plan, const std::vector<uint32_t>& values, uint8_t* out) const;
  void syncCaches();
  // Adds CSW/TAR writes as needed and `count` DRW reads or writes.
  void addRun(Batch& batch, const Access& run, const uint32_t* writeValues);
  static void splitExact(uint32_t address, size_t length, std::vector<Access>& out);
  static void splitWords(uint32_t address, size_t words, std::vector<Access>& out);
  [[noreturn]] void rethrow(const Error& error, uint32_t address, size_t length);
  void checkRange(uint32_t address, size_t length) const;

  DebugPort& dp_;
  uint8_t apsel_;
  uint32_t idr_ = 0;
  std::optional<uint32_t> csw_;
  std::optional<uint32_t> tar_;
  uint64_t generation_ = 0;
};

}  // namespace tarnvel::dap
