/*
 * Serialises one debug connection among threads and rebuilds it after a lost acknowledge. Each
 * one-shot access takes mutex_ through Access, which counts itself in waiting_ while it is
 * blocked. readListRepeated holds the same mutex across many sweeps but ends them as soon as
 * anyone waits, so writes slip in between sweeps. usable() turns a stop, a release or an
 * unfinished reconnection into a dap::Error. A shared stop flag is handed to each open probe link,
 * so requestStop can end waits inside the transport.
 */
#include "probe/ThreadConnection.h"

#include <stdexcept>

namespace tarnvel::probe {

class ThreadConnection::Access {
 public:
  explicit Access(const ThreadConnection& c) : c_(c) {
    // Counted before blocking, so a running readListRepeated sees it in more(), ends its sweeps
    // and frees the mutex.
    ++c_.waiting_;
    lock_ = std::unique_lock<std::mutex>(c_.mutex_);
    --c_.waiting_;
  }
  ~Access() {
    lock_.unlock();
    // Wakes a readListRepeated that is waiting for waiting_ to drop to zero.
    c_.noneWaiting_.notify_all();
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

 private:
  const ThreadConnection& c_;
  std::unique_lock<std::mutex> lock_;
};

ThreadConnection::ThreadConnection(std::shared_ptr<Core> dap, std::shared_ptr<dap::Probe> daplink,
                                   std::string deviceName, uint32_t frequences, Enumerator enumerate)
    : dap_(std::move(dap)),
      daplink_(std::move(daplink)),
      deviceName_(std::move(deviceName)),
      frequences_(frequences),
      enumerate_(std::move(enumerate)),
      ready_(dap_ != nullptr) {
  if (dap_ && dap_->probe) attachStop(*dap_->probe);
  if (daplink_) attachStop(*daplink_);
}

ThreadConnection::~ThreadConnection() = default;

void ThreadConnection::attachStop(dap::Probe& probe) {
  // A closed probe gets no flag here; reconnect hands stop_ to open instead.
  if (probe.isOpen()) probe.link().setStopFlag(stop_);
}

Core& ThreadConnection::usable() {
  // Stop and release are checked first, so they report Stopped rather than a lost acknowledge.
  if (released_ || stop_->requested()) throw dap::Error(dap::ErrorKind::Stopped, "Stopped");
  // An unfinished reconnection: nothing answers yet, and the loop is to try again.
  if (!ready_ || !dap_ || !dap_->core) throw dap::Error(dap::ErrorKind::NoAck, "No ACK received");
  return *dap_;
}

void ThreadConnection::read(uint32_t address, uint8_t* out, size_t length) {
  Access access(*this);
  usable().core->read(address, out, length);
}

void ThreadConnection::writeWords(uint32_t address, const uint32_t* words, size_t count) {
  Access access(*this);
  usable().core->writeWords(address, words, count);
}

void ThreadConnection::writeBytes(uint32_t address, const uint8_t* bytes, size_t length) {
  Access access(*this);
  usable().core->writeBytes(address, bytes, length);
}

void ThreadConnection::writeHalfword(uint32_t address, uint16_t value) {
  Access access(*this);
  usable().core->writeHalfword(address, value);
}

std::vector<std::vector<uint8_t>> ThreadConnection::readList(const std::vector<dap::ReadItem>& items,
                                                             uint32_t maxGap) {
  Access access(*this);
  return usable().core->readList(items, maxGap);
}

size_t ThreadConnection::readListRepeated(const std::vector<dap::ReadItem>& items, dap::ListSweeps& sweeps,
                                          uint32_t maxGap) {
  struct Yielding : dap::ListSweeps {
    Yielding(ThreadConnection& c, dap::ListSweeps& inner) : c(c), inner(inner) {}
    // Called between sweeps: a queued access, a stop or the caller's own sweeps object ends the
    // run.
    bool more() override { return c.waiting_.load() == 0 && !c.stop_->requested() && inner.more(); }
    void done(const uint8_t* bytes, size_t length) override { inner.done(bytes, length); }
    ThreadConnection& c;
    dap::ListSweeps& inner;
  } yielding(*this, sweeps);
  // Locks directly rather than through Access, so the sweeper never counts as waiting and never
  // stops itself.
  std::unique_lock<std::mutex> lock(mutex_);
  // An access that queued first goes first, so no sweep started after a write can read the old
  // value; a stop also ends the wait.
  noneWaiting_.wait(lock, [this] { return waiting_.load() == 0 || stop_->requested(); });
  return usable().core->readListRepeated(items, yielding, maxGap);
}

bool ThreadConnection::reconnect(std::string* error) {
  Access access(*this);
  // Called between the steps below, so a stop during reconnection fails it with the text
  // "Stopped".
  auto checkStop = [this] {
    if (stop_->requested()) throw dap::Error(dap::ErrorKind::Stopped, "Stopped");
  };
  try {
    checkStop();
    // From here until the last step works, accesses report a lost
    // acknowledge: the old core reads through a closed probe.
    ready_ = false;
    if (daplink_) daplink_->close();
    // With no enumerator the list is empty, the find fails and the error is "probe <name> not
    // found".
    const ProbeList list(enumerate_ ? enumerate_() : dap::ProbeList{});
    std::shared_ptr<dap::Probe> probe = list.find(deviceName_);
    if (!probe) throw std::runtime_error("probe " + deviceName_ + " not found");
    // Stored before the steps that can fail, so a half-opened probe is still closed by the next
    // attempt or by closeProbe.
    daplink_ = probe;
    checkStop();
    probe->createSession();
    probe->open(stop_);
    probe->assertReset(true);
    probe->setClock(frequences_);
    checkStop();
    std::shared_ptr<Core> core = buildCore(probe);
    core->core->init();
    // The old core is replaced only after init succeeds; a failure keeps it but leaves ready_
    // false.
    dap_ = std::move(core);
    ready_ = true;
    // Counts successful reconnections only.
    ++reconnections_;
    return true;
  } catch (const std::exception& e) {
    // For example, a NoAck dap::Error gives "No ACK received".
    if (error) *error = failureTextOf(e);
    return false;
  }
}

void ThreadConnection::closeProbe() {
  Access access(*this);
  if (daplink_) daplink_->close();
}

void ThreadConnection::requestStop() {
  // Takes no lock, because it must reach a thread that is blocked in a transfer while holding
  // mutex_.
  stop_->request();
}

void ThreadConnection::release() {
  Access access(*this);
  // Once released_ is set, every later access throws Stopped.
  released_ = true;
  dap_.reset();
}

std::shared_ptr<dap::Probe> ThreadConnection::daplink() const {
  Access access(*this);
  // Callers get shared ownership, so the probe outlives a later reconnection that replaces it.
  return daplink_;
}

std::shared_ptr<Core> ThreadConnection::dap() const {
  Access access(*this);
  return dap_;
}

bool ThreadConnection::ready() const {
  Access access(*this);
  return ready_ && !released_;
}

}  // namespace tarnvel::probe
