/*
 * Keeps one connection record and reconnects it on demand through the enumerator, exposing the
 * record's current core. release drops both held references to the core.
 */
#include "swd/ProbeReconnector.h"

#include <stdexcept>

namespace swd {

ProbeReconnector::ProbeReconnector(probe::ThreadConnection record, probe::Enumerator enumerate)
    : record_(std::move(record)), enumerate_(std::move(enumerate)), current_(record_.dap) {}

dap::TargetMemory* ProbeReconnector::core() const {
  return current_ ? current_->core.get() : nullptr;
}

dap::TargetMemory* ProbeReconnector::reconnect() {
  std::string error;
  // A failed reconnect surfaces as an exception carrying probe::reconnect's message.
  if (!probe::reconnect(record_, enumerate_, &error)) throw std::runtime_error(error);
  current_ = record_.dap;
  return core();
}

void ProbeReconnector::closeProbe() {
  if (record_.daplink) record_.daplink->close();
}

void ProbeReconnector::release() {
  current_.reset();
  record_.dap.reset();
}

}  // namespace swd
