/*
 * Turns an Error into the text shown for it: fixed texts for transport and no-ACK failures, the
 * faulting address range for a Fault, and the error's own message otherwise.
 */
#include <cstdio>

#include "dap/TargetMemory.h"

namespace tarnvel::dap {

std::string failureText(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::Transport:
      return "read error";
    case ErrorKind::NoAck:
      return "No ACK received";
    case ErrorKind::Fault: {
      // The range is inclusive: address 0x1000 with length 8 shows 0x1000-0x1007, and a zero
      // length shows one address twice.
      const uint32_t last = error.address() + (error.length() ? error.length() - 1 : 0);
      char text[64];
      std::snprintf(text, sizeof text, "Memory transfer fault @ 0x%08X-0x%08X", unsigned(error.address()),
                    unsigned(last));
      return text;
    }
    case ErrorKind::Stopped:
    case ErrorKind::Other:
      break;
  }
  return error.what();
}

}  // namespace tarnvel::dap
