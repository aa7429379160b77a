// The worker threads tell probe failures apart by their text only.
#pragma once

#include <exception>
#include <string>

namespace swd {

enum class FailureKind {
  ProbeGone,    // the text is "read error"
  MemoryFault,  // the text contains "Memory transfer fault @"
  LostAck,      // the text is "No ACK received"
  Other,
};

FailureKind classifyFailure(const std::string& text);

// The text a caught failure is classified by: the probe library's failure
// text for dap::Error, what() for anything else.
std::string failureTextOf(const std::exception& error);

}  // namespace swd
