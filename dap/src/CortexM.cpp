/*
 * Gives Cortex-M level access over one MEM-AP: raw byte reads, little-endian word reads, and a
 * system reset requested through AIRCR. init() caches the CPUID word, and softwareReset() sets up
 * and powers up the debug port again after the reset request.
 */
#include "dap/CortexM.h"

namespace tarnvel::dap {

CortexM::CortexM(Session& session, MemAp& ap) : session_(session), ap_(ap) {}

void CortexM::init() {
  cpuid_ = read32(cortexm::kCpuid);
}

std::vector<uint8_t> CortexM::read(uint32_t address, size_t length) {
  if (length > MemAp::kMaxTransferBytes) throw Error(ErrorKind::Other, "Memory access too long");
  std::vector<uint8_t> bytes(length);
  ap_.read(address, bytes.data(), length);
  return bytes;
}

uint32_t CortexM::read32(uint32_t address) {
  uint8_t b[4];
  ap_.read(address, b, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void CortexM::softwareReset() {
  DebugPort& dp = ap_.debugPort();
  try {
    write32(cortexm::kAircr, cortexm::kAircrVectKey | cortexm::kAircrSysResetReq);
  } catch (const Error& e) {
    // Only transport failures propagate; any other error from the AIRCR write is ignored, because
    // the debug port is set up again right after.
    if (e.kind() == ErrorKind::Transport) throw;
  }
  // The reset takes the debug logic's state with it on some parts: start over.
  dp.init();
  dp.powerUp();
}

}  // namespace tarnvel::dap
