/*
 * Wraps a probe connection record for the monitor and keeps its current core in a shared pointer
 * that is swapped atomically, so core() can read it without taking the mutex. Reads, writes,
 * reconnects and release() are serialised on lock_. release() clears the core and makes every
 * later reconnect() return false. reconnect() republishes record_.dap whether or not it succeeded
 * and records a failure in pending_. write() chooses its access width through writeWidthFor.
 */
#include "global/MonitorConnection.h"

namespace tarnvel::global {

// A word access needs 4 bytes at a 4-aligned address: 4 bytes at 0x20000004 go as Word, while 4
// bytes at 0x20000002 fall through to Bytes.
WriteWidth writeWidthFor(uint32_t address, int size) {
  if (size == 4 && (address & 3) == 0) return WriteWidth::Word;
  if (size == 2 && (address & 1) == 0) return WriteWidth::Halfword;
  return WriteWidth::Bytes;
}

MonitorConnection::MonitorConnection(probe::ThreadConnection record, probe::Enumerator enumerate)
    : record_(std::move(record)), enumerate_(std::move(enumerate)), core_(record_.dap) {}

std::shared_ptr<probe::Core> MonitorConnection::core() const {
  return std::atomic_load(&core_);
}

void MonitorConnection::release() {
  std::lock_guard<std::mutex> guard(lock_);
  released_ = true;
  std::atomic_store(&core_, std::shared_ptr<probe::Core>());
}

std::vector<std::vector<uint8_t>> MonitorConnection::readList(const std::vector<dap::ReadItem>& items) {
  std::lock_guard<std::mutex> guard(lock_);
  // The load happens under lock_, which release() also takes, so the core cannot be cleared while
  // this call runs. The local shared_ptr keeps it alive until the call returns.
  const std::shared_ptr<probe::Core> core = std::atomic_load(&core_);
  // A closed connection makes a read return an empty list, whereas write() throws in the same
  // case.
  if (!core || !core->core) return {};
  return core->core->readList(items);
}

void MonitorConnection::write(uint32_t address, const QByteArray& bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::shared_ptr<probe::Core> core = std::atomic_load(&core_);
  if (!core || !core->core) throw std::runtime_error("The connection is closed");
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
  switch (writeWidthFor(address, bytes.size())) {
    case WriteWidth::Word: {
      // The bytes are assembled little-endian: 01 02 03 04 become 0x04030201.
      const uint32_t word = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      core->core->writeWords(address, &word, 1);
      break;
    }
    case WriteWidth::Halfword: core->core->writeHalfword(address, uint16_t(b[0] | b[1] << 8)); break;
    case WriteWidth::Bytes: core->core->writeBytes(address, b, size_t(bytes.size())); break;
  }
}

bool MonitorConnection::reconnect(std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (released_) return false;
  const bool ok = probe::reconnect(record_, enumerate_, error);
  // This store runs even when the reconnect failed, so core() and the read and write paths see
  // whatever record_.dap now holds.
  std::atomic_store(&core_, record_.dap);
  // pending_ stays set until a later reconnect() succeeds.
  pending_ = !ok;
  return ok;
}

bool MonitorConnection::reconnectPending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_;
}

std::shared_ptr<dap::Probe> MonitorConnection::daplink() const {
  std::lock_guard<std::mutex> guard(lock_);
  return record_.daplink;
}

}  // namespace tarnvel::global
