/*
 * Runs an Arm Cortex-M4 image under the Unicorn engine on a Target's own memory, attached to that
 * target as its CoreHooks. create loads the ELF segments into the target, can write the core clock
 * into a named symbol, and maps the target's region buffers into the engine so the core and the
 * probe see the same bytes. Execution proceeds in slices with the target's lock held, either from
 * run() or from the thread start() launches; onCode counts instructions and ends a slice only
 * outside an IT block. Accesses to the PPB go to onPpbRead/onPpbWrite, which model DWT_CTRL,
 * DWT_CYCCNT and DEMCR. A firmware SYSRESETREQ rebuilds the engine through restart.
 */
#include "dapsim/EmulatedCore.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "dapsim/ElfSegments.h"

namespace tarnvel::dapsim {

namespace {

// The whole 1 MiB PPB is mapped as MMIO so every core access to it reaches onPpbRead/onPpbWrite.
constexpr uint32_t kPpb = 0xE0000000, kPpbSize = 0x100000;
constexpr uint32_t kDwtCtrl = 0xE0001000, kDwtCyccnt = 0xE0001004, kDemcr = 0xE000EDFC, kAircr = 0xE000ED0C;
constexpr uint32_t kCyccntEna = 1u << 0, kTrcena = 1u << 24;
// Unicorn maps memory in 4 KiB pages, so create refuses regions whose start or size is not a
// multiple of this.
constexpr uint32_t kPage = 0x1000;

std::string hex32(uint32_t v) {
  // "0x", eight hex digits and the NUL fit in 11 bytes.
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

EmulatedCore::EmulatedCore(Target& target, Options options) : target_(target), options_(options) {}

std::unique_ptr<EmulatedCore> EmulatedCore::create(Target& target, const std::string& imagePath, Options options,
                                                   std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::unique_ptr<EmulatedCore>();
  };
  // With zero, onCode would stop each slice before its first instruction and run() would see no
  // progress, so each slice runs at least one instruction.
  if (options.sliceInstructions == 0) options.sliceInstructions = 1;
  // readLoadSegments fills `error` itself on failure, so the bare null return keeps its message.
  std::vector<LoadSegment> segments = readLoadSegments(imagePath, error);
  if (segments.empty()) return nullptr;
  // The lowest segment address is taken as the vector table's address.
  uint32_t lowest = segments[0].address;
  for (const LoadSegment& s : segments) {
    if (!target.load(s.address, s.bytes))
      return fail(imagePath + ": segment at " + hex32(s.address) + " (" + std::to_string(s.bytes.size()) +
                  " bytes) lies outside the memory map");
    lowest = std::min(lowest, s.address);
  }
  ElfSymbol clock;
  if (!options.clockSymbol.empty() && findSymbol(imagePath, options.clockSymbol, &clock)) {
    if (clock.size != 4) return fail(imagePath + ": " + options.clockSymbol + " is not a 32-bit word");
    // Rounded to the nearest hertz and stored little-endian: coreMhz 16.8 gives 16800000.
    const uint32_t hz = uint32_t(options.coreMhz * 1e6 + 0.5);
    const std::vector<uint8_t> word{uint8_t(hz), uint8_t(hz >> 8), uint8_t(hz >> 16), uint8_t(hz >> 24)};
    if (!target.load(clock.address, word))
      return fail(imagePath + ": " + options.clockSymbol + " at " + hex32(clock.address) +
                  " lies outside the memory map");
  }
  for (const MemoryRegion& r : target.regions()) {
    if (r.start % kPage || r.size % kPage)
      return fail("memory region " + r.name + " is not 4 KiB aligned, as the emulated core needs");
  }
  std::unique_ptr<EmulatedCore> core(new EmulatedCore(target, options));
  // The vector table opens the image; the code runs from the region that holds it.
  core->vectorTable_ = lowest;
  // target.load above succeeded for the lowest segment, so a region holds it; that region becomes
  // the fast path in hostAt.
  for (size_t i = 0; i < target.regions().size(); ++i) {
    const MemoryRegion& r = target.regions()[i];
    if (lowest >= r.start && lowest - r.start < r.size) {
      core->codeStart_ = r.start;
      core->codeSize_ = r.size;
      core->codeBytes_ = target.regionBytes(i);
    }
  }
  {
    // restart reads the vector table through target_.read, which the Bus interface expects to run
    // with lock() held.
    std::lock_guard<std::mutex> guard(target.lock());
    if (!core->restart(error)) return nullptr;
  }
  // The core is attached only after restart has built its engine; a failed restart returns before
  // the target ever sees these hooks.
  target.attachCore(core.get());
  return core;
}

// The thread is stopped first so no slice is running, and the core is detached before the engine
// is closed under the lock.
EmulatedCore::~EmulatedCore() {
  stop();
  target_.attachCore(nullptr);
  std::lock_guard<std::mutex> guard(target_.lock());
  closeEngine();
}

bool EmulatedCore::openEngine(std::string* error) {
  auto fail = [&](const char* what, uc_err e) {
    if (error) *error = std::string("emulated core: ") + what + ": " + uc_strerror(e);
    closeEngine();
    return false;
  };
  // Thumb plus M-class, as a Cortex-M executes only Thumb code.
  uc_err e = uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
  if (e != UC_ERR_OK) {
    uc_ = nullptr;
    return fail("uc_open", e);
  }
  if ((e = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4)) != UC_ERR_OK) return fail("Cortex-M4 model", e);
  const std::vector<MemoryRegion>& regions = target_.regions();
  for (size_t i = 0; i < regions.size(); ++i) {
    const MemoryRegion& r = regions[i];
    // Flash takes no stores from the core: a store there faults, as the bus would.
    uint32_t perms = r.writable ? UC_PROT_ALL : (UC_PROT_READ | UC_PROT_EXEC);
    // The engine works on the target's buffers directly, so probe writes and core stores land in
    // the same bytes; those buffers must not move while the engine lives.
    if ((e = uc_mem_map_ptr(uc_, r.start, r.size, perms, target_.regionBytes(i))) != UC_ERR_OK)
      return fail("mapping memory", e);
  }
  if ((e = uc_mmio_map(uc_, kPpb, kPpbSize, onPpbRead, this, onPpbWrite, this)) != UC_ERR_OK)
    return fail("mapping the system registers", e);
  uc_hook hook;
  // Begin 1 with end 0 covers every address, so onCode sees each instruction before it executes.
  if ((e = uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&EmulatedCore::onCode), this, 1, 0)) !=
      UC_ERR_OK)
    return fail("code hook", e);
  return true;
}

void EmulatedCore::closeEngine() {
  if (uc_) uc_close(uc_);
  uc_ = nullptr;
}

bool EmulatedCore::restart(std::string* error) {
  uint8_t table[8];
  // The first two words are the initial SP and the reset vector.
  if (!target_.read(vectorTable_, table, sizeof table)) {
    if (error) *error = "emulated core: no vector table at " + hex32(vectorTable_);
    return false;
  }
  auto word = [&](int i) {
    return uint32_t(table[4 * i]) | uint32_t(table[4 * i + 1]) << 8 | uint32_t(table[4 * i + 2]) << 16 |
           uint32_t(table[4 * i + 3]) << 24;
  };
  // A new engine is a core fresh out of reset: registers, FPU and exception state.
  closeEngine();
  if (!openEngine(error)) return false;
  uint32_t sp = word(0);
  // The Thumb bit is cleared for storage; slice sets it again when it starts emulation.
  pc_ = word(1) & ~1u;
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  itStart_ = itEnd_ = 0;
  demcr_ = dwtCtrl_ = 0;
  cycBase_ = 0;
  // CYCCNT restarts at zero from the present count_; count_ itself keeps rising across restarts,
  // so instruction totals carry on.
  cycFrom_ = count_;
  lockedUp_ = false;
  lockupReason_.clear();
  return true;
}

void EmulatedCore::lockUp(const std::string& why) {
  lockedUp_ = true;
  lockupReason_ = why;
  std::cerr << "tarnvel-dapsim: core locked up: " << why << std::endl;
}

// Unsigned subtraction makes an address below codeStart_ wrap huge and miss the fast path.
// Otherwise every region is scanned; null if the span is unmapped or crosses a region's end.
const uint8_t* EmulatedCore::hostAt(uint32_t address, uint32_t length) const {
  if (address - codeStart_ < codeSize_ && codeSize_ - (address - codeStart_) >= length)
    return codeBytes_ + (address - codeStart_);
  const std::vector<MemoryRegion>& regions = target_.regions();
  for (size_t i = 0; i < regions.size(); ++i) {
    if (address >= regions[i].start && uint64_t(address) + length <= uint64_t(regions[i].start) + regions[i].size)
      return target_.regionBytes(i) + (address - regions[i].start);
  }
  return nullptr;
}

void EmulatedCore::onCode(uc_struct* uc, uint64_t address, uint32_t size, void* self) {
  EmulatedCore& core = *static_cast<EmulatedCore*>(self);
  const uint32_t a = uint32_t(address);
  // Once the budget is spent, the slice stops unless the address lies strictly after the IT
  // instruction and before itEnd_, so each slice ends and the next one begins outside an IT block.
  if (core.count_ >= core.sliceEnd_ && (a <= core.itStart_ || a >= core.itEnd_)) {
    uc_emu_stop(uc);  // before this instruction, between two instructions, outside an IT block
    return;
  }
  ++core.count_;
  // Only a 16-bit instruction can be an IT.
  if (size != 2) return;
  const uint8_t* p = core.hostAt(a, 2);
  // IT is the halfword 0xBFxx with a nonzero low nibble; with a zero nibble the same pattern is a
  // hint such as NOP.
  if (p && p[1] == 0xBF && (p[0] & 0x0F) != 0) {
    // IT: the mask's lowest set bit tells the block's length (1 to 4). Only
    // the instructions whose condition passes reach this hook, so the block
    // is kept as an address range: the IT instruction up to the block's end.
    const unsigned mask = p[0] & 0x0F;
    // Mask 0b1000 gives 1 instruction, 0bx100 gives 2, 0bxx10 gives 3, 0bxxx1 gives 4.
    const unsigned length = (mask & 1) ? 4 : (mask & 2) ? 3 : (mask & 4) ? 2 : 1;
    uint32_t end = a + 2;
    for (unsigned i = 0; i < length; ++i) {
      const uint8_t* q = core.hostAt(end, 2);
      // First halfwords whose top five bits are 11101, 11110 or 11111 begin 32-bit encodings; an
      // unmapped address counts as 2 bytes.
      const unsigned top = q ? q[1] >> 3 : 0;
      end += (top == 0x1D || top == 0x1E || top == 0x1F) ? 4 : 2;  // 32-bit Thumb-2 encodings
    }
    core.itStart_ = a;
    core.itEnd_ = end;
  }
}

// Times the image on a scratch target with the same regions and no clock symbol, so the caller's
// target is untouched; returns instructions per second, or 0 with `error` set.
double EmulatedCore::measureSpeed(const std::vector<MemoryRegion>& regions, const std::string& imagePath,
                                  double seconds, std::string* error) {
  using Clock = std::chrono::steady_clock;
  Target scratch(regions);
  Options options;
  options.clockSymbol.clear();
  std::unique_ptr<EmulatedCore> core = create(scratch, imagePath, options, error);
  if (!core) return 0;
  // The firmware's first instructions (startup, first passes) run before the
  // clock starts, so the figure is the steady loop's.
  core->run(200000);
  const Clock::time_point start = Clock::now();
  const uint64_t from = core->instructions();
  double elapsed = 0;
  while (elapsed < seconds) {
    // run returns 0 once the core makes no progress (locked up, halted or held), which ends the
    // timing as a failure.
    if (core->run(200000) == 0) {
      if (error) *error = "emulated core: the image stopped while it was timed: " + core->lockupReason();
      return 0;
    }
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return double(core->instructions() - from) / elapsed;
}

// Example: 50e6 instructions per second at share 0.5 gives 25 MHz, truncated toward zero. Below 1
// or NaN gives 1, and maxMhz or more gives maxMhz.
unsigned EmulatedCore::clockFor(double instructionsPerSecond, double share, unsigned maxMhz) {
  const double mhz = instructionsPerSecond * share / 1e6;
  if (!(mhz >= 1)) return 1;
  return mhz >= maxMhz ? maxMhz : unsigned(mhz);
}

uint32_t EmulatedCore::cyccnt() const {
  // One cycle per instruction: while DEMCR.TRCENA and DWT_CTRL.CYCCNTENA are both set, the value
  // is the frozen base plus instructions since the last rebase, wrapping at 32 bits.
  const bool counting = (demcr_ & kTrcena) && (dwtCtrl_ & kCyccntEna);
  return counting ? cycBase_ + uint32_t(count_ - cycFrom_) : cycBase_;
}

bool EmulatedCore::systemRead(uint32_t address, uint32_t* word) {
  switch (address) {
    case kDwtCtrl:
      *word = dwtCtrl_;
      return true;
    case kDwtCyccnt:
      *word = cyccnt();
      return true;
    case kDemcr:
      *word = demcr_;
      return true;
    default:
      return false;
  }
}

bool EmulatedCore::systemWrite(uint32_t address, uint32_t word, uint32_t byteMask) {
  uint32_t mask = 0;
  // Bit i of byteMask selects byte lane i: 0b0011 gives 0x0000FFFF.
  for (int i = 0; i < 4; ++i)
    if (byteMask & (1u << i)) mask |= 0xFFu << (8 * i);
  // Freeze the count at its present value before its enables change.
  auto rebase = [&] {
    cycBase_ = cyccnt();
    cycFrom_ = count_;
  };
  switch (address) {
    case kDwtCtrl:
      rebase();
      dwtCtrl_ = (dwtCtrl_ & ~mask) | (word & mask);
      return true;
    case kDwtCyccnt:
      rebase();
      // A write replaces the frozen value, and counting (if enabled) goes on from it.
      cycBase_ = (cycBase_ & ~mask) | (word & mask);
      return true;
    case kDemcr:
      rebase();
      demcr_ = (demcr_ & ~mask) | (word & mask);
      return true;
    default:
      return false;
  }
}

uint64_t EmulatedCore::onPpbRead(uc_struct*, uint64_t offset, unsigned size, void* self) {
  EmulatedCore& core = *static_cast<EmulatedCore*>(self);
  const uint32_t address = kPpb + uint32_t(offset);
  uint32_t word = 0;
  // The word is shifted down to the accessed byte: a byte read at 0xE0001005 returns bits 15:8 of
  // CYCCNT.
  if (!core.systemRead(address & ~3u, &word)) word = 0;  // the rest of the PPB reads as zero
  word >>= 8 * (address & 3);
  return size >= 4 ? word : word & ((1u << (8 * size)) - 1);
}

void EmulatedCore::onPpbWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  EmulatedCore& core = *static_cast<EmulatedCore*>(self);
  const uint32_t address = kPpb + uint32_t(offset);
  const uint32_t shift = 8 * (address & 3);
  // A halfword write at offset 2 gives byte mask 0b1100 with the value shifted up 16 bits.
  const uint32_t byteMask = (size >= 4 ? 0xFu : (1u << size) - 1) << (address & 3);
  const uint32_t word = uint32_t(value) << shift;
  if (core.systemWrite(address & ~3u, word, byteMask)) return;
  // The firmware's own SYSRESETREQ resets the system.
  if ((address & ~3u) == kAircr && byteMask == 0xF && (word >> 16) == 0x05FA && (word & 4)) core.resetPending_ = true;
}

uint64_t EmulatedCore::slice(uint64_t instructions) {
  // A reset still pending is taken before anything runs; if restart fails the core locks up
  // instead of running.
  if (resetPending_) {
    resetPending_ = false;
    std::string why;
    if (!restart(&why)) lockUp(why);
  }
  // Returning 0 means no progress, which run() and the thread treat as "not running".
  if (held_ || lockedUp_ || halted_ || !uc_) return 0;
  const uint64_t before = count_;
  sliceEnd_ = before + instructions;
  // Until address 0xFFFFFFFF with no time-out and no count: only uc_emu_stop from onCode or an
  // error ends it.
  const uc_err e = uc_emu_start(uc_, pc_ | 1u, 0xFFFFFFFFu, 0, 0);
  uint32_t pc = 0;
  // The PC is kept so the next slice resumes exactly here.
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  pc_ = pc;
  if (e != UC_ERR_OK) lockUp(std::string(uc_strerror(e)) + " at pc " + hex32(pc));
  // A reset asked for by the firmware itself takes effect at once.
  if (resetPending_) {
    resetPending_ = false;
    std::string why;
    if (!restart(&why)) lockUp(why);
  }
  // Stored atomically so the count can be read without taking the lock.
  executed_.store(count_, std::memory_order_relaxed);
  return count_ - before;
}

uint64_t EmulatedCore::run(uint64_t instructions) {
  uint64_t done = 0;
  while (done < instructions) {
    uint64_t ran;
    {
      // The lock is held for one slice and released between slices, so probe accesses interleave
      // with execution.
      std::lock_guard<std::mutex> guard(target_.lock());
      ran = slice(std::min<uint64_t>(options_.sliceInstructions, instructions - done));
    }
    if (ran == 0) break;
    done += ran;
  }
  return done;
}

void EmulatedCore::start() {
  // A second start while the thread runs does nothing.
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] {
    using Clock = std::chrono::steady_clock;
    const double perSecond = options_.coreMhz * 1e6;
    Clock::time_point origin = Clock::now();
    uint64_t originCount = instructions();
    // The share of real time kept, over windows of about a second.
    Clock::time_point windowStart = origin;
    uint64_t windowCount = originCount;
    while (!stop_) {
      uint64_t ran;
      {
        std::lock_guard<std::mutex> guard(target_.lock());
        ran = slice(options_.sliceInstructions);
      }
      if (ran == 0) {
        // Held in reset, halted or locked up: look again in a millisecond.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The pacing origin moves to now, so time spent idle is not treated as lag to catch up.
        origin = windowStart = Clock::now();
        originCount = windowCount = instructions();
        continue;
      }
      // A probe access waiting for the lock goes first; it takes it within
      // microseconds, and the wait is bounded.
      if (target_.probeWaiting() > 0) {
        const uint32_t turn = target_.probeTurns();
        // Yields up to 1000 times, until the probe's turn count moves, meaning the waiting access
        // has taken the lock.
        for (int i = 0; i < 1000 && target_.probeTurns() == turn; ++i) std::this_thread::yield();
      }
      if (options_.realTime) {
        // Emulated time minus real time: at 16 MHz, 16 million instructions after 0.9 s is 0.1 s
        // ahead, so the thread sleeps 0.1 s.
        const double ahead = double(instructions() - originCount) / perSecond -
                             std::chrono::duration<double>(Clock::now() - origin).count();
        if (ahead > 0.001) {
          std::this_thread::sleep_for(std::chrono::duration<double>(ahead));
        } else if (ahead < -0.1) {
          // The emulator cannot keep up: run as fast as it can from here.
          origin = Clock::now();
          originCount = instructions();
        }
        const Clock::time_point now = Clock::now();
        const double window = std::chrono::duration<double>(now - windowStart).count();
        if (window >= 1.0) {
          // The fraction of the configured clock kept over the window, reported capped at 1.
          const double kept = double(instructions() - windowCount) / (perSecond * window);
          if (options_.onPace) options_.onPace(std::min(kept, 1.0));
          windowStart = now;
          windowCount = instructions();
        }
      }
    }
  });
}

void EmulatedCore::stop() {
  // The loop checks the flag between slices, so a slice in progress finishes before the join
  // returns.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

uint32_t EmulatedCore::pc() {
  // pc_ changes only in slice, which runs with the same lock held, so the value read is never
  // mid-update.
  std::lock_guard<std::mutex> guard(target_.lock());
  return pc_;
}

std::string EmulatedCore::lockupReason() {
  // Taken under the lock because lockUp writes the reason from inside a slice.
  std::lock_guard<std::mutex> guard(target_.lock());
  return lockupReason_;
}

}  // namespace tarnvel::dapsim
