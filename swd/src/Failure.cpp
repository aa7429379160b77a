/*
 * Sorts a failure's text into the kinds the worker threads act on; a probe error's text comes from
 * dap::failureText, any other exception's from what().
 */
#include "swd/Failure.h"

#include "dap/TargetMemory.h"

namespace swd {

FailureKind classifyFailure(const std::string& text) {
  if (text == "read error") return FailureKind::ProbeGone;
  // A substring match, since the fault text also carries its address range.
  if (text.find("Memory transfer fault @") != std::string::npos) return FailureKind::MemoryFault;
  if (text == "No ACK received") return FailureKind::LostAck;
  return FailureKind::Other;
}

std::string failureTextOf(const std::exception& error) {
  if (auto* probe = dynamic_cast<const dap::Error*>(&error)) return dap::failureText(*probe);
  return error.what();
}

}  // namespace swd
