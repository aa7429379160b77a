/*
 * Simulates the target side of an SWD link: a bit-level line decoder, an SW-DP with sticky-flag
 * and power-up handshakes, and one AHB-AP whose accesses reach byte-array memory regions or a few
 * modeled system registers. sequence() moves the link through JTAG, select, line-reset and active
 * states. transact() then routes each request to dpAccess or apAccess, which descend through
 * apRegisterRead/Write and busRead/busWrite to memoryAt and systemRead/Write. Most public entry
 * points take mutex_, while the helpers below them (and read and write) take none. Injection
 * setters add WAIT, FAULT, no-ACK and busy periods that the access path checks on every
 * transaction.
 */
#include "dapsim/Target.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnvel::dapsim {

namespace {

// System-space window that busRead and busWrite hand to systemRead and systemWrite when no memory
// region holds the address.
constexpr uint32_t kPpbStart = 0xE0000000, kPpbEnd = 0xE0100000;
constexpr uint32_t kCpuidAddress = 0xE000ED00;
// Upper-half keys a DHCSR or AIRCR write must carry; systemWrite ignores a write to either
// register without its key.
constexpr uint32_t kDhcsrKey = 0xA05Fu << 16;
constexpr uint32_t kAircrKey = 0x05FAu << 16;
// DHCSR status bits that systemRead ORs into its reply.
constexpr uint32_t kSResetSt = 1u << 25, kSLockup = 1u << 19, kSHalt = 1u << 17, kSRegRdy = 1u << 16;
// Largest region parseMemoryMap accepts, 64 MiB; the constructor also caps each backing array at
// this size.
constexpr uint64_t kMaxRegion = 64u << 20;

// AHB-AP register offsets (APBANKSEL << 4 | A[3:2]).
constexpr uint32_t kCsw = 0x00, kTar = 0x04, kTarHigh = 0x08, kDrw = 0x0C, kBd0 = 0x10, kBd3 = 0x1C,
                   kCfg = 0xF4, kBase = 0xF8, kIdr = 0xFC;
// Writable CSW bits: DbgSwEnable, Prot, AddrInc, Size. DeviceEn (bit 6) reads 1.
constexpr uint32_t kCswWritable = 0xFF000037, kCswDeviceEn = 1u << 6;
// Writable CTRL/STAT bits of an SW-DP (sticky flags are cleared through ABORT).
constexpr uint32_t kCtrlWritable = 0x54000F0D;
// While any of these flags is set, the DP answers FAULT to almost everything until ABORT clears
// them.
constexpr uint32_t kStickyMask =
    Target::kStickyErr | Target::kStickyCmp | Target::kStickyOrun | Target::kWDataErr;

// Accepts any strtoull base (0x prefix, leading-0 octal or decimal) with an optional K or M suffix
// that multiplies by 1024 or 1048576, so "128K" gives 131072. Signs, trailing characters, more
// than 18 digits, or a value above 2^40 before scaling are refused, which keeps the product far
// below 2^64.
bool parseNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  std::string digits = text;
  uint64_t scale = 1;
  char last = digits.back();
  if (last == 'K' || last == 'k') scale = 1024;
  if (last == 'M' || last == 'm') scale = 1024 * 1024;
  if (scale != 1) digits.pop_back();
  if (digits.empty() || digits.size() > 18) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(digits.c_str(), &end, 0);
  if (end == digits.c_str() || *end != '\0' || digits[0] == '-' || digits[0] == '+') return false;
  if (v > (1ull << 40)) return false;
  *value = v * scale;
  return true;
}

// Keeps empty pieces: "a,,b" gives three parts and an empty string gives one empty part, which
// parseMemoryMap then rejects as a bad region.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

// Parses comma-separated START:SIZE[:ro|rw] items, defaulting to rw, for example
// "0x08000000:512K:ro,0x20000000:128K". On the first bad item it stores a message in error (when
// non-null) and returns an empty list, so callers detect failure by emptiness.
std::vector<MemoryRegion> parseMemoryMap(const std::string& spec, std::string* error) {
  std::vector<MemoryRegion> regions;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::vector<MemoryRegion>{};
  };
  for (const std::string& item : split(spec, ',')) {
    std::vector<std::string> fields = split(item, ':');
    if (fields.size() < 2 || fields.size() > 3) return fail("bad region \"" + item + "\" (START:SIZE[:ro])");
    uint64_t start = 0, size = 0;
    if (!parseNumber(fields[0], &start) || !parseNumber(fields[1], &size))
      return fail("bad number in \"" + item + "\"");
    if (size == 0 || size > kMaxRegion) return fail("region size out of range in \"" + item + "\"");
    // The 64-bit sum lets a region end exactly at 4 GiB, and the uint32_t casts below never
    // truncate.
    if (start + size > (1ull << 32)) return fail("region passes 4 GiB in \"" + item + "\"");
    bool writable = true;
    if (fields.size() == 3) {
      if (fields[2] != "ro" && fields[2] != "rw") return fail("bad access \"" + fields[2] + "\" (ro or rw)");
      writable = fields[2] == "rw";
    }
    for (const MemoryRegion& other : regions) {
      // Half-open overlap test, so regions that only touch, such as 0x0:0x100 and 0x100:0x100, are
      // accepted.
      if (start < uint64_t(other.start) + other.size && other.start < start + size)
        return fail("regions overlap at \"" + item + "\"");
    }
    regions.push_back({uint32_t(start), uint32_t(size), writable, item});
  }
  if (regions.empty()) return fail("no regions");
  return regions;
}

std::vector<MemoryRegion> Target::defaultRegions() {
  return {{0x08000000, 512 * 1024, false, "flash"}, {0x20000000, 128 * 1024, true, "ram"}};
}

// One zero-filled backing array per region, indexed in step with regions_; memoryAt depends on
// that pairing.
Target::Target(std::vector<MemoryRegion> regions) : regions_(std::move(regions)) {
  for (const MemoryRegion& r : regions_) memory_.emplace_back(std::min<uint64_t>(r.size, kMaxRegion), 0);
}

// ---------------------------------------------------------------- the wire

void Target::sequence(const uint8_t* bits, unsigned bitCount) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Bits are taken LSB first from each byte. window_ keeps the last 16 bits with the newest at bit
  // 15, so the first bit sent ends up at bit 0. Once the window is full, the bit about to drop out
  // (bit 0) extends or resets onesBefore_, which counts the ones received just before the window.
  for (unsigned i = 0; i < bitCount; ++i) {
    bool bit = (bits[i / 8] >> (i % 8)) & 1;
    if (windowBits_ == 16) {
      onesBefore_ = (window_ & 1) ? onesBefore_ + 1 : 0;
    } else {
      ++windowBits_;
    }
    window_ = uint16_t((window_ >> 1) | (bit ? 0x8000 : 0));
    // onesRun_ counts the current run of ones, whatever the window holds.
    onesRun_ = bit ? onesRun_ + 1 : 0;
    // ADIv5 JTAG-to-SWD select sequence: 0xE79E, LSB first, after >= 50 ones.
    if (windowBits_ == 16 && window_ == 0xE79E && onesBefore_ >= 50) link_ = LinkState::SwdNeedsReset;
    // Line reset: >= 50 ones with SWD selected.
    if (onesRun_ >= 50 && link_ != LinkState::Jtag) link_ = LinkState::LineReset;
  }
}

// Returns Ack::None where a real DP would leave the line undriven. probeWaiting_ counts callers
// blocked on mutex_ and probeTurns_ counts transactions taken; both use relaxed atomics and can be
// read without the lock.
Ack Target::transact(uint8_t request, uint32_t* data) {
  probeWaiting_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(mutex_);
  probeWaiting_.fetch_sub(1, std::memory_order_relaxed);
  probeTurns_.fetch_add(1, std::memory_order_relaxed);
  // Example with setNoAckFor(3): transactions one and two count down to 2 and 1 and fall through
  // to the noAck_ check below. The third reaches zero, resets the debug logic to JTAG and still
  // answers None, so the probe must resend the select sequence.
  if (noAckLeft_ > 0 && --noAckLeft_ == 0) {
    powerOnDebug();
    noAck_ = false;
    return Ack::None;
  }
  // Nothing is acknowledged until a line reset follows the select sequence.
  if (noAck_ || link_ == LinkState::Jtag || link_ == LinkState::SwdNeedsReset) return Ack::None;
  bool read = request & kRnW;
  bool ap = request & kAPnDP;
  uint8_t a = request & (kA2 | kA3);
  if (link_ == LinkState::LineReset) {
    // Only a DPIDR read takes the DP out of reset.
    if (ap || !read || a != 0) return Ack::None;
    link_ = LinkState::Active;
  }
  Ack ack = ap ? apAccess(request, data) : dpAccess(request, data);
  // With kOrunDetect set, any answer other than OK or none also latches the sticky overrun flag,
  // which then FAULTs later accesses until ABORT clears it.
  if (ack != Ack::Ok && ack != Ack::None && (ctrlStat_ & kOrunDetect)) ctrlStat_ |= kStickyOrun;
  return ack;
}

// Decodes A[3:2] into four DP registers; at address 0x4, bit 0 of SELECT chooses between CTRL/STAT
// and WCR.
Ack Target::dpAccess(uint8_t request, uint32_t* data) {
  bool read = request & kRnW;
  uint8_t a = request & (kA2 | kA3);
  bool ctrlSel = select_ & 1;
  // With a sticky flag set the DP answers FAULT to everything but reads of DPIDR
  // and CTRL/STAT and writes of ABORT.
  bool exempt = (a == 0) || (read && a == 4 && !ctrlSel);
  if ((ctrlStat_ & kStickyMask) && !exempt) return Ack::Fault;
  switch (a) {
    case 0x0:
      if (read) {
        *data = kDpidr;
      } else {
        uint32_t v = *data;
        if (v & 1) waitCount_ = busyLeft_ = 0;  // DAPABORT cancels the stalled AP transaction
        // ABORT bits 1 to 4 each clear one sticky flag.
        if (v & (1u << 1)) ctrlStat_ &= ~kStickyCmp;
        if (v & (1u << 2)) ctrlStat_ &= ~kStickyErr;
        if (v & (1u << 3)) ctrlStat_ &= ~kWDataErr;
        if (v & (1u << 4)) ctrlStat_ &= ~kStickyOrun;
      }
      return Ack::Ok;
    case 0x4:
      if (ctrlSel) {
        if (read)
          *data = wcr_;
        else
          wcr_ = *data;
        return Ack::Ok;
      }
      if (read) {
        // A power-up request without its ACK counts reads. With powerUpDelay_ 2, the first two
        // CTRL/STAT reads raise powerUpReads_ to 1 and 2, and the third read grants the ACKs and
        // already returns them; with delay 0 the first read does.
        bool pending = ((ctrlStat_ & kCdbgPwrUpReq) && !(ctrlStat_ & kCdbgPwrUpAck)) ||
                       ((ctrlStat_ & kCsysPwrUpReq) && !(ctrlStat_ & kCsysPwrUpAck));
        if (pending) {
          if (powerUpReads_ >= powerUpDelay_) {
            if (ctrlStat_ & kCdbgPwrUpReq) ctrlStat_ |= kCdbgPwrUpAck;
            if (ctrlStat_ & kCsysPwrUpReq) ctrlStat_ |= kCsysPwrUpAck;
          } else {
            ++powerUpReads_;
          }
        }
        *data = ctrlStat_;
      } else {
        uint32_t v = *data;
        // Only kCtrlWritable bits come from the written value; every other bit keeps its current
        // state.
        uint32_t next = (ctrlStat_ & ~kCtrlWritable) | (v & kCtrlWritable);
        // Dropping a request drops its ACK at once, so a later request has to wait out the delay
        // again.
        if (!(next & kCdbgPwrUpReq)) next &= ~kCdbgPwrUpAck;
        if (!(next & kCsysPwrUpReq)) next &= ~kCsysPwrUpAck;
        next = (next & (1u << 26)) ? next | (1u << 27) : next & ~(1u << 27);  // CDBGRSTREQ -> ACK
        // Writing either request while the two ACKs are not both set restarts the read countdown.
        if ((v & (kCdbgPwrUpReq | kCsysPwrUpReq)) &&
            ((next & (kCdbgPwrUpAck | kCsysPwrUpAck)) != (kCdbgPwrUpAck | kCsysPwrUpAck)))
          powerUpReads_ = 0;
        ctrlStat_ = next;
      }
      return Ack::Ok;
    case 0x8:
      if (read)
        *data = readBuffer_;  // RESEND
      else
        select_ = *data;
      return Ack::Ok;
    default:  // 0xC
      // After a busy period is injected, RDBUFF reads also stall with WAIT, using one busyLeft_
      // per read; writes to this address are ignored.
      if (read && busyLeft_ > 0) {
        --busyLeft_;
        return Ack::Wait;
      }
      if (read) *data = readBuffer_;  // RDBUFF
      return Ack::Ok;
  }
}

// Checks run in a fixed order: sticky flags FAULT without raising any new flag, missing debug
// power sets STICKYERR and FAULTs, then injected or busy WAITs, then per-address WAITs. Only AP 0
// has registers; other APSEL values read as zero and ignore writes.
Ack Target::apAccess(uint8_t request, uint32_t* data) {
  if (ctrlStat_ & kStickyMask) return Ack::Fault;
  if (!(ctrlStat_ & kCdbgPwrUpAck)) {
    // The debug power domain is off: the access fails at once.
    ctrlStat_ |= kStickyErr;
    return Ack::Fault;
  }
  if (waitCount_ > 0 || busyLeft_ > 0) {
    // waitCount_ drains before busyLeft_, one count per WAIT.
    --(waitCount_ > 0 ? waitCount_ : busyLeft_);
    return Ack::Wait;
  }
  bool read = request & kRnW;
  uint32_t apsel = select_ >> 24;
  // The register offset is APBANKSEL from SELECT bits 7:4 plus A[3:2], matching the kCsw..kIdr
  // layout.
  uint32_t reg = (select_ & 0xF0) | (request & 0x0C);
  if (apsel == 0 && (reg == kDrw || (reg >= kBd0 && reg <= kBd3))) {
    // A banked register addresses the 16-byte block containing TAR: TAR 0x20000013 with BD2 (0x18)
    // reaches 0x20000018.
    uint32_t address = reg == kDrw ? tar_ : (tar_ & ~0xFu) + (reg - kBd0);
    if (waitAt(address)) return Ack::Wait;
  }
  if (read) {
    // Posted read: the wire carries the previous AP read's result.
    *data = readBuffer_;
    uint32_t value = 0;
    bool ok = apsel != 0 || apRegisterRead(reg, &value);
    // A failed read posts zero and clears kReadOk, so the next AP read or RDBUFF returns 0.
    readBuffer_ = ok ? value : 0;
    if (ok) {
      ctrlStat_ |= kReadOk;
    } else {
      ctrlStat_ = (ctrlStat_ & ~kReadOk) | kStickyErr;
    }
  } else if (apsel == 0 && !apRegisterWrite(reg, *data)) {
    ctrlStat_ |= kStickyErr;
  } else if (apsel == 0 && busyChance_ > 0 && (reg == kDrw || (reg >= kBd0 && reg <= kBd3))) {
    // Each successful memory write on AP 0 draws from the LCG. The seed's top 24 bits, as a
    // fraction of 2^24, are compared with busyChance_, so a chance of 0.25 starts a busy period on
    // about a quarter of writes, and the same seed repeats the same pattern.
    busySeed_ = busySeed_ * 1664525u + 1013904223u;  // LCG: repeatable busy periods
    if (double(busySeed_ >> 8) / double(1u << 24) < busyChance_) busyLeft_ = busyLength_;
  }
  return Ack::Ok;
}

// TAR advances only when CSW bits 5:4 equal 1, by the access size in bytes; a word access at
// 0x200003FC wraps to 0x20000000, not 0x20000400.
static uint32_t nextTar(uint32_t tar, uint32_t csw) {
  if (((csw >> 4) & 3) != 1) return tar;
  uint32_t step = 1u << (csw & 7);
  // Auto-increment only carries within the 1 KiB block.
  return (tar & ~0x3FFu) | ((tar + step) & 0x3FFu);
}

bool Target::apRegisterRead(uint32_t reg, uint32_t* value) {
  // CSW bits 2:0 give the size, where 0 to 2 mean 1, 2 or 4 bytes; apRegisterWrite never stores a
  // larger value.
  unsigned size = csw_ & 7;
  switch (reg) {
    case kCsw:
      *value = csw_;
      return true;
    case kTar:
      *value = tar_;
      return true;
    case kTarHigh:
      *value = 0;
      return true;
    case kDrw:
      // TAR moves only after a successful access, so a faulting DRW access can be retried at the
      // same address.
      if (!busRead(tar_, size, value)) return false;
      tar_ = nextTar(tar_, csw_);
      return true;
    case kCfg:
      *value = 0;
      return true;
    case kBase:
      *value = 0xE00FF003;
      return true;
    case kIdr:
      *value = kApIdr;
      return true;
    default:
      // Banked accesses leave TAR unchanged; other unlisted offsets read as zero.
      if (reg >= kBd0 && reg <= kBd3) return busRead((tar_ & ~0xFu) + (reg - kBd0), size, value);
      *value = 0;
      return true;
  }
}

bool Target::apRegisterWrite(uint32_t reg, uint32_t value) {
  unsigned size = csw_ & 7;
  switch (reg) {
    case kCsw: {
      // DeviceEn is forced on whatever was written.
      uint32_t next = (value & kCswWritable) | kCswDeviceEn;
      if ((value & 7) > 2) next = (next & ~7u) | (csw_ & 7);  // unsupported size: kept
      csw_ = next;
      return true;
    }
    case kTar:
      tar_ = value;
      return true;
    case kDrw:
      if (!busWrite(tar_, size, value)) return false;
      tar_ = nextTar(tar_, csw_);
      return true;
    default:
      if (reg >= kBd0 && reg <= kBd3) return busWrite((tar_ & ~0xFu) + (reg - kBd0), size, value);
      return true;  // read-only or reserved: ignored
  }
}

// ---------------------------------------------------------------- memory

uint8_t* Target::memoryAt(uint32_t address, size_t length, bool forWrite, bool debugAccess) {
  // Returns a pointer into the first region that holds the whole span, or null if none does; a
  // span crossing a region's end is refused even when the next region continues it. Only
  // debug-path writes respect the read-only flag, so host-side write and load can fill read-only
  // regions.
  for (size_t i = 0; i < regions_.size(); ++i) {
    const MemoryRegion& r = regions_[i];
    if (address < r.start) continue;
    uint64_t offset = uint64_t(address) - r.start;
    if (offset + length > memory_[i].size()) continue;
    if (forWrite && debugAccess && !r.writable) return nullptr;
    return memory_[i].data() + offset;
  }
  return nullptr;
}

// Point test: only an access's start address is checked.
bool Target::waitAt(uint32_t address) const {
  for (const Range& r : waitRanges_)
    if (address >= r.start && uint64_t(address) - r.start < r.size) return true;
  return false;
}

// Overlap test over the whole access, in 64 bits so ranges ending at 4 GiB do not wrap.
bool Target::faultAt(uint32_t address, unsigned size) const {
  for (const Range& r : faultRanges_)
    if (address < uint64_t(r.start) + r.size && r.start < uint64_t(address) + size) return true;
  return false;
}

// Byte and halfword data travel in byte lane (address mod 4) of the 32-bit DRW
// value; the AHB-AP aligns the address down to the access size.
bool Target::busRead(uint32_t address, unsigned size, uint32_t* laneValue) {
  // Example: a byte read at 0x20000003 lands in bits 31:24, while a halfword read there is aligned
  // down to 0x20000002 and fills bits 31:16.
  unsigned bytes = 1u << size;
  uint32_t aligned = address & ~(bytes - 1);
  if (faultAt(aligned, bytes)) return false;
  const uint8_t* mem = memoryAt(aligned, bytes, false, true);
  uint32_t value = 0;
  if (mem) {
    for (unsigned i = 0; i < bytes; ++i) value |= uint32_t(mem[i]) << (8 * ((aligned + i) & 3));
  } else if (aligned >= kPpbStart && aligned < kPpbEnd) {
    uint32_t word = 0;
    if (!systemRead(aligned & ~3u, &word)) return false;
    uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : ((1u << (8 * bytes)) - 1) << (8 * (aligned & 3));
    value = word & mask;
  } else {
    return false;
  }
  *laneValue = value;
  return true;
}

bool Target::busWrite(uint32_t address, unsigned size, uint32_t laneValue) {
  unsigned bytes = 1u << size;
  uint32_t aligned = address & ~(bytes - 1);
  if (faultAt(aligned, bytes)) return false;
  uint8_t* mem = memoryAt(aligned, bytes, true, true);
  if (mem) {
    for (unsigned i = 0; i < bytes; ++i) mem[i] = uint8_t(laneValue >> (8 * ((aligned + i) & 3)));
    return true;
  }
  // A region that holds the address but refused the write is read-only, so the write fails instead
  // of falling through to system space.
  if (memoryAt(aligned, bytes, false, true)) return false;  // read-only region
  if (aligned >= kPpbStart && aligned < kPpbEnd) {
    // Byte-lane mask for systemWrite: a halfword at offset 2 gives 0b1100, and a byte at offset 1
    // gives 0b0010.
    uint32_t byteMask = bytes == 4 ? 0xF : ((1u << bytes) - 1) << (aligned & 3);
    return systemWrite(aligned & ~3u, laneValue, byteMask);
  }
  return false;
}

// An attached core gets first chance at every word; only words it declines reach the registers
// modeled here.
bool Target::systemRead(uint32_t address, uint32_t* word) {
  if (core_ && core_->systemRead(address, word)) return true;
  switch (address) {
    case kCpuidAddress:
      *word = kCpuid;
      return true;
    case kAircr:
      *word = 0xFA050000u | (aircrPrigroup_ << 8);
      return true;
    case kDhcsr: {
      uint32_t v = dhcsrCtrl_ | kSRegRdy;
      if (resetSticky_) v |= kSResetSt;
      // S_HALT is reported whenever both low control bits are set.
      if ((dhcsrCtrl_ & 3) == 3) v |= kSHalt;
      if (core_ && core_->lockedUp()) v |= kSLockup;
      // S_RESET_ST clears on read unless the system is still held in reset.
      if (nreset_) resetSticky_ = false;
      *word = v;
      return true;
    }
    default:
      *word = 0;
      return true;  // the rest of the PPB reads as zero here
  }
}

bool Target::systemWrite(uint32_t address, uint32_t word, uint32_t byteMask) {
  if (core_ && core_->systemWrite(address, word, byteMask)) return true;
  // AIRCR and DHCSR change only on a full-word write carrying their key; any other write still
  // returns success.
  if (address == kAircr && byteMask == 0xF && (word & 0xFFFF0000u) == kAircrKey) {
    aircrPrigroup_ = (word >> 8) & 7;
    if (word & ((1u << 2) | 1u)) systemReset();  // SYSRESETREQ or VECTRESET
  } else if (address == kDhcsr && byteMask == 0xF && (word & 0xFFFF0000u) == kDhcsrKey) {
    dhcsrCtrl_ = word & 0xF;
    if (core_) core_->halt((dhcsrCtrl_ & 3) == 3);
  }
  return true;  // other system registers ignore writes here
}

// Expects mutex_ held. Counts the reset and latches S_RESET_ST. With resetDisturbsDebug_ the DP
// also loses its state and ends in SwdNeedsReset, so the probe needs a line reset but not the
// select sequence.
void Target::systemReset() {
  ++resets_;
  resetSticky_ = true;
  if (core_) core_->systemReset();
  if (resetDisturbsDebug_) {
    powerOnDebug();
    link_ = LinkState::SwdNeedsReset;
  }
}

void Target::setResetDisturbsDebug(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  resetDisturbsDebug_ = on;
}

// Only a released-to-asserted edge runs systemReset; while the pin stays asserted, S_RESET_ST
// stays latched and DHCSR reads cannot clear it.
void Target::setResetPin(bool released) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!released && nreset_) systemReset();
  if (!released) resetSticky_ = true;
  nreset_ = released;
  if (core_) core_->holdInReset(!released);
}

void Target::attachCore(CoreHooks* core) {
  std::lock_guard<std::mutex> guard(mutex_);
  core_ = core;
}

bool Target::resetPin() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return nreset_;
}

// Takes no lock; dump and load hold mutex_ around read and write. Zero length succeeds at any
// address, and a span leaving its region fails as a whole.
bool Target::read(uint32_t address, uint8_t* out, size_t length) {
  if (length == 0) return true;
  const uint8_t* mem = memoryAt(address, length, false, false);
  if (!mem) return false;
  std::memcpy(out, mem, length);
  return true;
}

// Unlike the debug path, this write ignores the read-only flag.
bool Target::write(uint32_t address, const uint8_t* bytes, size_t length) {
  if (length == 0) return true;
  uint8_t* mem = memoryAt(address, length, true, false);
  if (!mem) return false;
  std::memcpy(mem, bytes, length);
  return true;
}

bool Target::load(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  return write(address, bytes.data(), bytes.size());
}

// Returns an empty vector if any part of the span lies outside a region.
std::vector<uint8_t> Target::dump(uint32_t address, size_t length) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<uint8_t> out(length);
  if (!read(address, out.data(), length)) out.clear();
  return out;
}

void Target::fill(uint8_t value) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& m : memory_) std::fill(m.begin(), m.end(), value);
}

// ---------------------------------------------------------------- injection

void Target::injectWait(unsigned count) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Replaces any pending count rather than adding to it; that many following AP accesses answer
  // WAIT.
  waitCount_ = count;
}

void Target::addWaitRange(uint32_t start, uint32_t size) {
  std::lock_guard<std::mutex> guard(mutex_);
  waitRanges_.push_back({start, size});
}

void Target::addFaultRange(uint32_t start, uint32_t size) {
  std::lock_guard<std::mutex> guard(mutex_);
  faultRanges_.push_back({start, size});
}

// Turning no-ACK off resets the debug logic, so the probe must resend the select sequence; this
// also cancels any setNoAckFor countdown.
void Target::setNoAck(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (noAck_ && !on) powerOnDebug();
  noAck_ = on;
  noAckLeft_ = 0;
}

void Target::setNoAckFor(unsigned transactions) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A count of zero clears no-ACK without resetting the debug logic.
  noAck_ = transactions > 0;
  noAckLeft_ = transactions;
}

void Target::setBusyAfterWrites(double chance, unsigned length, uint32_t seed) {
  std::lock_guard<std::mutex> guard(mutex_);
  busyChance_ = chance;
  busyLength_ = length;
  busySeed_ = seed;
  // Zeroing busyLeft_ keeps a running busy period from outlasting the new settings.
  busyLeft_ = 0;
}

void Target::clearInjectedFaults() {
  std::lock_guard<std::mutex> guard(mutex_);
  busyChance_ = 0;
  busyLeft_ = 0;
  noAckLeft_ = 0;
  waitCount_ = 0;
  waitRanges_.clear();
  faultRanges_.clear();
  if (noAck_) powerOnDebug();
  noAck_ = false;
}

// Returns the link to JTAG and zeroes DP state, including sticky flags and power-up ACKs; CSW and
// TAR return to the values the AP starts with. Memory, reset state and injection settings are left
// as they are.
void Target::powerOnDebug() {
  link_ = LinkState::Jtag;
  window_ = 0;
  windowBits_ = onesBefore_ = onesRun_ = 0;
  ctrlStat_ = select_ = wcr_ = readBuffer_ = 0;
  powerUpReads_ = 0;
  csw_ = 0x03000040;
  tar_ = 0;
}

LinkState Target::linkState() {
  std::lock_guard<std::mutex> guard(mutex_);
  return link_;
}

uint32_t Target::ctrlStat() {
  std::lock_guard<std::mutex> guard(mutex_);
  return ctrlStat_;
}

uint32_t Target::select() {
  std::lock_guard<std::mutex> guard(mutex_);
  return select_;
}

uint32_t Target::resetCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  return resets_;
}

bool Target::haltRequested() {
  std::lock_guard<std::mutex> guard(mutex_);
  return (dhcsrCtrl_ & 3) == 3;
}

void Target::setPowerUpDelay(unsigned reads) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The delay is compared on every CTRL/STAT poll, so a change also affects a power-up already
  // pending.
  powerUpDelay_ = reads;
}

}  // namespace tarnvel::dapsim
