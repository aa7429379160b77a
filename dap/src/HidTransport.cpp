#include <hidapi.h>

#include <mutex>

#include "dap/Framing.h"
#include "dap/TargetMemory.h"
#include "dap/UsbTransports.h"

namespace dap {

std::mutex& hidapiMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {
void initHidapi() {
  static std::once_flag once;
  std::call_once(once, [] { hid_init(); });
}
}  // namespace

HidTransport::HidTransport(std::string path, int timeoutMs) : path_(std::move(path)), timeoutMs_(timeoutMs) {}

HidTransport::~HidTransport() {
  close();
}

void HidTransport::open() {
  close();
  initHidapi();
  {
    std::lock_guard<std::mutex> lock(hidapiMutex());
    device_ = hid_open_path(path_.c_str());
  }
  if (!device_) throw Error(ErrorKind::Transport, describe() + ": cannot open");
}

void HidTransport::close() {
  if (device_) {
    std::lock_guard<std::mutex> lock(hidapiMutex());
    hid_close(device_);
    device_ = nullptr;
  }
}

void HidTransport::write(const std::vector<uint8_t>& packet) {
  if (!device_) throw Error(ErrorKind::Transport, describe() + ": not open");
  const std::vector<uint8_t> report = framing::hidOutputReport(packet, reportSize_);
  if (report.empty()) throw Error(ErrorKind::Other, describe() + ": packet longer than the report");
  if (hid_write(device_, report.data(), report.size()) < 0) {
    throw Error(ErrorKind::Transport, describe() + ": write failed");
  }
}

std::vector<uint8_t> HidTransport::read() {
  if (!device_) throw Error(ErrorKind::Transport, describe() + ": not open");
  std::vector<uint8_t> report(reportSize_);
  const int n = hid_read_timeout(device_, report.data(), report.size(), timeoutMs_);
  if (n < 0) throw Error(ErrorKind::Transport, describe() + ": read failed");
  if (n == 0) throw Error(ErrorKind::Transport, describe() + ": no response from the probe");
  report.resize(size_t(n));
  return report;
}

}  // namespace dap
