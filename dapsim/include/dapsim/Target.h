// The simulated target as seen from the SWD wire: an SW-DP (DPv1) with its link
// state, power-up handshake and sticky flags, one AHB-AP at APSEL 0, memory
// regions, the Cortex-M system registers that resets use, and fault injection.
//
// Register and bit names follow the Arm Debug Interface (ADIv5) and ARMv7-M
// documents. The wire is modelled one transaction at a time: transact() is
// what the probe firmware's SWD_Transfer does, with the target's answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dapsim/Firmware.h"

namespace tarnvel::dapsim {

struct MemoryRegion {
  uint32_t start = 0;
  uint32_t size = 0;
  bool writable = true;  // false: writes through the AHB-AP answer a bus error
  std::string name;
};

// Parses "START:SIZE[:ro][,START:SIZE[:ro]...]"; numbers in C notation, sizes may end
// in K or M ("0x08000000:512K:ro,0x20000000:128K"). Empty result and `error` set on
// a bad spec; regions must not overlap, wrap past 4 GiB, or exceed 64 MiB each.
std::vector<MemoryRegion> parseMemoryMap(const std::string& spec, std::string* error);

// SWD acknowledge values as the probe reports them (bits 2:0 of a transfer response).
enum class Ack : uint8_t { Ok = 1, Wait = 2, Fault = 4, None = 7 };

// Request bits of one SWD transaction, as in a DAP_Transfer request byte.
enum : uint8_t { kAPnDP = 0x01, kRnW = 0x02, kA2 = 0x04, kA3 = 0x08 };

// Where the link stands. A power-on SWJ-DP listens for JTAG; the JTAG-to-SWD
// sequence (0xE79E sent LSB first after at least 50 ones) selects SWD, which then
// needs a line reset (at least 50 ones); that puts the DP into reset, which only a
// read of DPIDR leaves. Outside Active the target answers nothing (no ACK) but
// that read in LineReset.
enum class LinkState { Jtag, SwdNeedsReset, LineReset, Active };

// A core running beside the target (the emulated core): the system registers
// it serves, and the resets it takes. Called with the target's lock held.
class CoreHooks {
 public:
  virtual ~CoreHooks() = default;
  // A PPB word the core models (DWT, DEMCR); false leaves it to the target.
  virtual bool systemRead(uint32_t address, uint32_t* word) = 0;
  virtual bool systemWrite(uint32_t address, uint32_t word, uint32_t byteMask) = 0;
  // A system reset (SYSRESETREQ, nRESET falling edge): restart from the vector table.
  virtual void systemReset() = 0;
  // nRESET held low (true) or released: the core does not run while held.
  virtual void holdInReset(bool held) = 0;
  virtual bool lockedUp() const = 0;  // DHCSR.S_LOCKUP
  // A debugger halted the core (DHCSR C_DEBUGEN and C_HALT set) or let it go
  // on: a halted core executes nothing until it is let go.
  virtual void halt(bool halted) { (void)halted; }
};

class Target : public Bus {
 public:
  static constexpr uint32_t kDpidr = 0x2BA01477;  // Cortex-M3/M4 SW-DP, DPv1
  static constexpr uint32_t kApIdr = 0x24770011;  // AHB-AP, class MEM-AP, type AHB
  static constexpr uint32_t kCpuid = 0x410FC241;  // Cortex-M4 r0p1
  static constexpr uint32_t kAircr = 0xE000ED0C;
  static constexpr uint32_t kDhcsr = 0xE000EDF0;

  // CTRL/STAT bits.
  static constexpr uint32_t kOrunDetect = 1u << 0, kStickyOrun = 1u << 1, kStickyCmp = 1u << 4,
                            kStickyErr = 1u << 5, kReadOk = 1u << 6, kWDataErr = 1u << 7,
                            kCdbgPwrUpReq = 1u << 28, kCdbgPwrUpAck = 1u << 29, kCsysPwrUpReq = 1u << 30,
                            kCsysPwrUpAck = 1u << 31;

  // Flash 0x08000000 512 KiB read-only, RAM 0x20000000 128 KiB.
  static std::vector<MemoryRegion> defaultRegions();

  explicit Target(std::vector<MemoryRegion> regions = defaultRegions());

  // --- the wire (each call takes lock()) ---
  // One SWD transaction. `request` holds APnDP, RnW, A2, A3. For writes `*data` is
  // sent; for reads `*data` receives the value on the wire (for an AP read: the
  // previous AP read's result, the posted-read rule). Data is only valid with Ok.
  Ack transact(uint8_t request, uint32_t* data);
  // Bits clocked out on SWDIO by DAP_SWJ_Sequence, LSB first.
  void sequence(const uint8_t* bits, unsigned bitCount);
  // nRESET pin level (true: released). A falling edge resets the system.
  void setResetPin(bool released);
  bool resetPin() const;

  // --- Bus, for firmware (hold lock()) ---
  // Writes here may also fill read-only regions (a firmware image in flash).
  bool read(uint32_t address, uint8_t* out, size_t length) override;
  bool write(uint32_t address, const uint8_t* bytes, size_t length) override;
  std::mutex& lock() override { return mutex_; }

  // --- the emulated core ---
  // Hooks of a core that runs on this target's memory (null: none). Set before
  // the probe is used; the hooks must outlive their use.
  void attachCore(CoreHooks* core);
  // The bytes of region `index` (regions() order), for a core that maps them.
  uint8_t* regionBytes(size_t index) { return memory_[index].data(); }
  // Probe accesses waiting for lock() and taken so far: a core that holds the
  // lock for slices of instructions lets a waiting access in between two.
  unsigned probeWaiting() const { return probeWaiting_.load(std::memory_order_relaxed); }
  uint32_t probeTurns() const { return probeTurns_.load(std::memory_order_relaxed); }

  // --- convenience for tests and scenarios (take lock() themselves) ---
  bool load(uint32_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> dump(uint32_t address, size_t length);  // empty if unmapped
  void fill(uint8_t value);                                    // every region
  const std::vector<MemoryRegion>& regions() const { return regions_; }

  // --- fault injection (take lock()) ---
  // The next `count` AP transactions answer WAIT (each attempt consumes one, the
  // probe's retries included). A DAPABORT cancels what is left.
  void injectWait(unsigned count);
  // Every DRW/BD access whose bus address falls in the range answers WAIT.
  void addWaitRange(uint32_t start, uint32_t size);
  // Every bus access touching the range fails (STICKYERR), mapped or not.
  void addFaultRange(uint32_t start, uint32_t size);
  // Nothing answers on SWDIO while set (target unpowered or asleep). Clearing it
  // is a power-on of the debug logic: the link needs the JTAG-to-SWD sequence and a
  // line reset again, CTRL/STAT and SELECT are zero. Memory keeps its contents.
  void setNoAck(bool on);
  // A busy bus after writes: after each memory write through DRW or BD0-3
  // (already done when its ACK is sent), with probability `chance` the bus
  // stays busy for the next `length` AP accesses and RDBUFF reads, which answer
  // WAIT; a DAPABORT ends the busy period. Seeded, so runs repeat. chance 0: off.
  void setBusyAfterWrites(double chance, unsigned length, uint32_t seed = 1);
  // Asleep for the next `transactions` SWD transactions (each answers no ACK),
  // then awake as after setNoAck(false).
  void setNoAckFor(unsigned transactions);
  void clearInjectedFaults();  // wait count, wait and fault ranges, no-ack
  // A part whose system reset also resets its debug logic: after SYSRESETREQ or
  // nRESET the link needs a line reset and DPIDR read, CTRL/STAT (power-up) and
  // SELECT are zero, so the acknowledge that follows the reset is lost. Off by default.
  void setResetDisturbsDebug(bool on);

  // --- observation (take lock()) ---
  LinkState linkState();
  uint32_t ctrlStat();
  uint32_t select();
  uint32_t resetCount();  // system resets so far (nRESET, SYSRESETREQ)
  bool haltRequested();   // a debugger set C_HALT with C_DEBUGEN in DHCSR
  // Number of CTRL/STAT reads after a power-up request before the ACK bits follow
  // (default 1: the first read still shows them clear, so a host must poll).
  void setPowerUpDelay(unsigned reads);

 private:
  struct Range {
    uint32_t start, size;
  };
  Ack dpAccess(uint8_t request, uint32_t* data);
  Ack apAccess(uint8_t request, uint32_t* data);
  bool apRegisterRead(uint32_t reg, uint32_t* value);
  bool apRegisterWrite(uint32_t reg, uint32_t value);
  bool busRead(uint32_t address, unsigned size, uint32_t* laneValue);
  bool busWrite(uint32_t address, unsigned size, uint32_t laneValue);
  bool systemRead(uint32_t address, uint32_t* word);
  bool systemWrite(uint32_t address, uint32_t word, uint32_t byteMask);
  bool waitAt(uint32_t address) const;
  bool faultAt(uint32_t address, unsigned size) const;
  uint8_t* memoryAt(uint32_t address, size_t length, bool forWrite, bool debugAccess);
  void systemReset();
  void powerOnDebug();

  mutable std::mutex mutex_;
  std::atomic<unsigned> probeWaiting_{0};
  std::atomic<uint32_t> probeTurns_{0};
  CoreHooks* core_ = nullptr;
  std::vector<MemoryRegion> regions_;
  std::vector<std::vector<uint8_t>> memory_;

  // link
  LinkState link_ = LinkState::Jtag;
  uint16_t window_ = 0;      // last 16 sequence bits, newest in bit 15
  unsigned windowBits_ = 0;  // valid bits in window_
  unsigned onesBefore_ = 0;  // run of ones just before the window
  unsigned onesRun_ = 0;     // run of ones ending at the newest bit
  // debug port
  uint32_t ctrlStat_ = 0;
  uint32_t select_ = 0;
  uint32_t wcr_ = 0;
  uint32_t readBuffer_ = 0;  // RDBUFF: result of the last AP read
  unsigned powerUpReads_ = 0;
  unsigned powerUpDelay_ = 1;
  // AHB-AP
  uint32_t csw_ = 0x03000040;
  uint32_t tar_ = 0;
  // system
  bool nreset_ = true;
  uint32_t resets_ = 0;
  bool resetSticky_ = false;  // DHCSR.S_RESET_ST
  uint32_t dhcsrCtrl_ = 0;
  uint32_t aircrPrigroup_ = 0;
  // injection
  unsigned waitCount_ = 0;
  std::vector<Range> waitRanges_, faultRanges_;
  bool noAck_ = false;
  unsigned noAckLeft_ = 0;
  double busyChance_ = 0;
  unsigned busyLength_ = 0, busyLeft_ = 0;
  uint32_t busySeed_ = 1;  // setNoAckFor: transactions still unanswered
  bool resetDisturbsDebug_ = false;
};

}  // namespace tarnvel::dapsim
