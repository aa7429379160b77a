// The reconnection after a lost acknowledge over the shared target
// connection: the receive thread's probe record is reconnected in place, and
// the core it reads through stays alive until a reconnection succeeds.
#pragma once

#include <memory>

#include "probe/Connection.h"
#include "swd/ReceiveLoop.h"

namespace swd {

class ProbeReconnector : public Reconnector {
 public:
  ProbeReconnector(probe::ThreadConnection record, probe::Enumerator enumerate);

  // The core to read through at the start.
  dap::TargetMemory* core() const;
  dap::TargetMemory* reconnect() override;
  void closeProbe() override;
  // Drops the core handle (the thread's closing).
  void release();

  // The probe in use now: the tab's own, or the one a reconnection opened.
  std::shared_ptr<dap::Probe> daplink() const { return record_.daplink; }

 private:
  probe::ThreadConnection record_;
  probe::Enumerator enumerate_;
  std::shared_ptr<probe::Core> current_;  // what the loop reads through
};

}  // namespace swd
