// The SWD debug port of one probe: raw DP/AP register access, the SELECT
// cache and bank switching, batches of many register accesses packed into as
// few DAP_Transfer / DAP_TransferBlock packets as the probe's packet size
// allows and pipelined up to its packet count, and the recovery after WAIT,
// FAULT and a lost acknowledge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dap/DapLink.h"

namespace tarnvel::dap {

namespace dpreg {
constexpr uint8_t kDpidr = 0x0;  // read
constexpr uint8_t kAbort = 0x0;  // write
constexpr uint8_t kCtrlStat = 0x4;
constexpr uint8_t kSelect = 0x8;
constexpr uint8_t kRdbuff = 0xC;

constexpr uint32_t kAbortDapAbort = 0x01;
constexpr uint32_t kAbortClearAll = 0x1E;  // STKCMPCLR, STKERRCLR, WDERRCLR, ORUNERRCLR
constexpr uint32_t kCdbgPwrUpReq = 1u << 28;
constexpr uint32_t kCdbgPwrUpAck = 1u << 29;
constexpr uint32_t kCsysPwrUpReq = 1u << 30;
constexpr uint32_t kCsysPwrUpAck = 1u << 31;
}  // namespace dpreg

// An AP register address: APSEL in bits 31:24, the register (bank and offset)
// in bits 7:0.
constexpr uint32_t apAddress(uint8_t apsel, uint8_t reg) {
  return uint32_t(apsel) << 24 | reg;
}

class DebugPort;

// A list of register accesses run as one unit by DebugPort::run(). Reads
// deliver their values in list order, posted AP reads included.
class Batch {
 public:
  void readDP(uint8_t reg);
  void writeDP(uint8_t reg, uint32_t value);
  void readAP(uint32_t apAddr);
  void writeAP(uint32_t apAddr, uint32_t value);
  // `count` consecutive accesses to one AP register (DRW with auto-increment).
  // `dataSize`: target bytes each access moves (for the done() count of a
  // failure); 0 for register accesses.
  void readAPRepeated(uint32_t apAddr, size_t count, uint8_t dataSize = 0);
  void writeAPRepeated(uint32_t apAddr, const uint32_t* values, size_t count, uint8_t dataSize = 0);
  // Writes through an auto-incrementing data register (DRW) where every probe
  // packet that carries some of them first writes the address register
  // (`tarApAddr`) with the address of its first access: `start` + `step` x
  // index. So a packet queued behind one that failed (its WAIT leaves TAR
  // short of where the next packet expects it) still writes at its own
  // addresses.
  void writeAPAddressed(uint32_t tarApAddr, uint32_t start, uint8_t step, uint32_t apAddr,
                        const uint32_t* values, size_t count);

  size_t readCount() const { return reads_; }
  bool empty() const { return items_.empty(); }

 private:
  friend class DebugPort;
  struct Item {
    bool block;                    // a DAP_TransferBlock run rather than single transfers
    bool ap;                       // AP register (needs SELECT)
    uint32_t apAddr;               // for AP items
    cmd::TransferOp op;            // request bits and value of a single transfer
    size_t count;                  // block: number of accesses
    std::vector<uint32_t> values;  // block writes
    uint8_t dataSize = 0;          // target bytes per access (0: register access)
    bool addressed = false;        // writeAPAddressed: TAR first in every packet
    uint32_t tarApAddr = 0, start = 0;
  };
  void add(Item item);
  std::vector<Item> items_;
  size_t reads_ = 0;
};

// The runs of one batch that DebugPort::repeat() makes, one after another.
class Repeats {
 public:
  virtual ~Repeats() = default;
  // Whether to start another run; asked before the first packet of each.
  virtual bool more() = 0;
  // A run's read values in batch order, once its last response has arrived.
  virtual void done(const std::vector<uint32_t>& values) = 0;
};

class DebugPort {
 public:
  explicit DebugPort(DapLink& link);

  DapLink& link() { return link_; }

  // Line reset and JTAG-to-SWD switch, DPIDR (leaves the reset state),
  // sticky flags cleared.
  void init();
  // Requests debug and system power and waits for both acknowledges.
  void powerUp();
  uint32_t dpidr() const { return dpidr_; }

  // Single register accesses; a FAULT here is reported as ErrorKind::Other.
  uint32_t readDP(uint8_t reg);
  void writeDP(uint8_t reg, uint32_t value);
  uint32_t readAP(uint32_t apAddr);
  void writeAP(uint32_t apAddr, uint32_t value);

  // Runs a batch and returns its read values in order. Throws dap::Error:
  // Transport when the probe is gone, NoAck when the target does not answer,
  // Fault on a FAULT acknowledge (address range left to the caller), Other
  // for the rest. The port has recovered (or marked itself for reconnection)
  // by the time the error leaves.
  std::vector<uint32_t> run(const Batch& batch);

  // Runs `first`, then `steady` again and again while runs.more() says so,
  // with the packets of consecutive runs in flight together (up to the
  // probe's packet count), so the probe never idles between runs. `steady`
  // is the same accesses built with the caches one run leaves behind, so
  // every run after the first sends only what it must. Each run's values go
  // to runs.done() when its own last response has arrived. A failure ends
  // the repetition: the runs in flight behind the failed one are read and
  // discarded (never delivered), the port recovers as after run(), and the
  // error is thrown as run() throws it; runs delivered before it stand.
  // Returns the runs delivered.
  size_t repeat(const Batch& first, const Batch& steady, Repeats& runs);

  // Repeated accesses from this count on are kept as one run (writes go out
  // as DAP_TransferBlock), shorter ones as single transfers.
  static constexpr size_t kBlockThreshold = 16;

  // Changes whenever the caches are dropped, so upper layers (CSW/TAR) drop
  // theirs too.
  uint64_t cacheGeneration() const { return generation_; }
  void dropCaches();
  bool needsReconnect() const { return needsReconnect_; }

 private:
  struct Packet;
  struct Compiled;
  // The batch as probe packets, SELECT writes added from the cache (which it updates).
  Compiled compile(const Batch& batch);
  std::vector<uint32_t> execute(const Batch& batch);
  template <typename F>
  std::vector<uint32_t> registerAccess(F&& access);
  [[noreturn]] void fail(const cmd::TransferResult& result, uint8_t command, size_t done);
  void reconnect();
  void writeAbort(uint32_t value);

  DapLink& link_;
  std::optional<uint32_t> select_;
  uint32_t dpidr_ = 0;
  uint64_t generation_ = 0;
  bool needsReconnect_ = false;
  bool poweredUp_ = false;
};

}  // namespace tarnvel::dap
