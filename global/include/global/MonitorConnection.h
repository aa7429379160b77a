// The global monitor's hold on its open connection, shared by the sampling
// thread (reads) and the GUI thread (value writes): every read, write and
// reconnection goes through the one lock, so the probe never serves two
// requests at once, and the core handle is swapped atomically. Setting the
// core handle absent (release) tells the sampling thread to end.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dap/MemAp.h"
#include "probe/Connection.h"

namespace tarnvel::global {

// How a value write reaches the target: an aligned 2- or 4-byte value as one
// access of its width, so the firmware never sees half of a new value; any
// other write as 8-bit accesses.
enum class WriteWidth { Word, Halfword, Bytes };
WriteWidth writeWidthFor(uint32_t address, int size);

class MonitorConnection {
 public:
  MonitorConnection(probe::ThreadConnection record, probe::Enumerator enumerate);

  // The core handle; null once released.
  std::shared_ptr<probe::Core> core() const;
  void release();

  // All items in one list read through the current core. Throws the probe's failure.
  std::vector<std::vector<uint8_t>> readList(const std::vector<dap::ReadItem>& items);
  // Writes `bytes` at `address` (see WriteWidth). Throws the probe's failure,
  // or a plain failure when the connection was released.
  void write(uint32_t address, const QByteArray& bytes);
  // The reconnection after a lost acknowledge; the thread's record takes the
  // new probe and core (a failed attempt keeps what it had). False with the
  // failure's text in *error when a step failed.
  bool reconnect(std::string* error);
  // The last reconnection failed: the core handle the thread still holds reads
  // through the probe that attempt closed, so every failure tries again,
  // whatever its kind, until one attempt succeeds or the tab closes.
  bool reconnectPending() const;

  // The probe open now: the tab's, or the one a reconnection opened. Read it
  // once the sampling thread has ended.
  std::shared_ptr<dap::Probe> daplink() const;

 private:
  mutable std::mutex lock_;  // the probe's one lock
  probe::ThreadConnection record_;
  probe::Enumerator enumerate_;
  std::shared_ptr<probe::Core> core_;  // read and written with the atomic shared_ptr functions
  bool released_ = false;              // under lock_
  bool pending_ = false;               // under lock_
};

}  // namespace tarnvel::global
