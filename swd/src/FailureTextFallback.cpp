// Used only while the probe library is not part of the build: the failure
// texts of dap::Error as the worker threads compare them.
#include <cstdio>

#include "dap/TargetMemory.h"

namespace dap {

std::string failureText(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::Transport:
      return "read error";
    case ErrorKind::NoAck:
      return "No ACK received";
    case ErrorKind::Fault: {
      char range[64];
      std::snprintf(range, sizeof range, "Memory transfer fault @ 0x%08x-0x%08x", unsigned(error.address()),
                    unsigned(error.address() + error.length()));
      return range;
    }
    case ErrorKind::Other:
      break;
  }
  return error.what();
}

}  // namespace dap
