// A Cortex-M4 with FPU, emulated (Unicorn 2), running a firmware image on the
// simulated target's memory: flash and RAM are the target's own bytes, so
// the core and the probe see the same memory.
//
// The core runs in slices of instructions, each under the target's lock, so a
// probe access sees memory between two instructions. A slice never ends
// inside an IT block (the emulator may lose the IT state there). Of the system
// registers it serves the DWT cycle counter (CYCCNT, one count per executed
// instruction; the emulator does not report instructions of an IT block whose
// condition fails, so those are not counted) with its enables (DWT_CTRL.CYCCNTENA, DEMCR.TRCENA); the rest
// stays the target's. A reset (power-on, SYSRESETREQ, nRESET) restarts the core
// from the vector table; a fault (invalid access, undefined instruction) stops
// it as a locked-up core stops, and the probe still reads memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dapsim/Target.h"

struct uc_struct;

namespace tarnvel::dapsim {

class EmulatedCore : public CoreHooks {
 public:
  struct Options {
    double coreMhz = 64;         // the clock --real-time paces to
    bool realTime = false;       // pace to coreMhz of wall time; else as fast as possible
    uint32_t sliceInstructions = 2000;
    // The image's clock word: a 32-bit variable of this name in the image is
    // set to the clock in Hz when the image is programmed (as a programmer
    // writes a calibration word), so firmware that keeps time with CYCCNT
    // knows the clock it runs at. Empty: none.
    std::string clockSymbol = "g_core_hz";
    // With realTime: called from the core's thread about once a second with
    // the share of real time the core kept over that second (1 when it kept
    // pace), so the caller can say when the emulator falls behind.
    std::function<void(double)> onPace;
  };

  // Instructions per second the emulator runs the image at, as fast as it
  // can, measured over about `seconds` of wall time on a scratch copy of a
  // target with these regions. 0 and `error` set when the image cannot run.
  static double measureSpeed(const std::vector<MemoryRegion>& regions, const std::string& imagePath, double seconds,
                             std::string* error);
  // The clock in whole MHz (1 to `maxMhz`) that keeps `share` of a measured speed.
  static unsigned clockFor(double instructionsPerSecond, double share, unsigned maxMhz);

  // Programs the image's loadable segments into the target's memory, maps
  // the target's regions (4 KiB aligned, as the emulator needs) and attaches
  // to the target. Null and `error` set on failure.
  static std::unique_ptr<EmulatedCore> create(Target& target, const std::string& imagePath, Options options,
                                              std::string* error);
  ~EmulatedCore() override;
  EmulatedCore(const EmulatedCore&) = delete;
  EmulatedCore& operator=(const EmulatedCore&) = delete;

  // Runs about `instructions` instructions in slices (each under the target's
  // lock), on the calling thread. Returns the number executed: less when the
  // core locks up, 0 while it is held in reset, halted or locked up.
  uint64_t run(uint64_t instructions);

  // The same on a thread of its own until stop(): paced with realTime,
  // otherwise as fast as it goes, letting waiting probe accesses in between slices.
  void start();
  void stop();

  uint64_t instructions() const { return executed_.load(std::memory_order_relaxed); }
  uint32_t pc();                   // takes the target's lock
  std::string lockupReason();      // empty while the core runs; takes the lock

  // CoreHooks (target's lock held)
  bool systemRead(uint32_t address, uint32_t* word) override;
  bool systemWrite(uint32_t address, uint32_t word, uint32_t byteMask) override;
  void systemReset() override { resetPending_ = true; }
  void holdInReset(bool held) override { held_ = held; }
  bool lockedUp() const override { return lockedUp_; }
  void halt(bool halted) override { halted_ = halted; }

 private:
  EmulatedCore(Target& target, Options options);
  bool openEngine(std::string* error);
  void closeEngine();
  // From the vector table, on a fresh engine; false (and `error`) when that fails.
  bool restart(std::string* error);
  void lockUp(const std::string& why);
  uint64_t slice(uint64_t instructions);  // target's lock held
  uint32_t cyccnt() const;
  static void onCode(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static uint64_t onPpbRead(uc_struct* uc, uint64_t offset, unsigned size, void* self);
  static void onPpbWrite(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value, void* self);
  const uint8_t* hostAt(uint32_t address, uint32_t length) const;

  Target& target_;
  Options options_;
  uc_struct* uc_ = nullptr;
  uint32_t vectorTable_ = 0;
  uint32_t pc_ = 0;

  // Instructions executed since power-on (count_ on the running slice's side,
  // executed_ its copy for other threads) and the stop point of the slice.
  uint64_t count_ = 0;
  std::atomic<uint64_t> executed_{0};
  uint64_t sliceEnd_ = 0;
  // The region the code runs from, for a quick look at each instruction.
  uint32_t codeStart_ = 0, codeSize_ = 0;
  const uint8_t* codeBytes_ = nullptr;
  uint32_t itStart_ = 0, itEnd_ = 0;  // the last IT instruction seen and the end of its block

  // DWT and DEMCR
  uint32_t demcr_ = 0, dwtCtrl_ = 0;
  uint32_t cycBase_ = 0;       // CYCCNT when it was last written or stopped
  uint64_t cycFrom_ = 0;       // executed_ at that moment

  bool resetPending_ = false, held_ = false, lockedUp_ = false, halted_ = false;
  std::string lockupReason_;

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarnvel::dapsim
