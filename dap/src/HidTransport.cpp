#include <hidapi.h>

#include <mutex>

#include "dap/Framing.h"
#include "dap/TargetMemory.h"
#include "dap/UsbTransports.h"

namespace tarnvel::dap {

namespace {

// hidapi's open and close share library state; several tabs' workers may
// open and close their probes at once.
std::mutex& hidapiMutex() {
  static std::mutex mutex;
  return mutex;
}

// hidapi keeps one libusb context for all its devices, and that context only
// learns of devices plugged in later through hotplug events. It is made
// anew whenever no HID probe is open, so an open finds what is plugged now.
int openDevices = 0;
}  // namespace

HidTransport::HidTransport(std::string path, std::string devnode, int timeoutMs)
    : path_(std::move(path)), devnode_(std::move(devnode)), timeoutMs_(timeoutMs) {}

HidTransport::~HidTransport() {
  close();
}

void HidTransport::open() {
  close();
  {
    std::lock_guard<std::mutex> lock(hidapiMutex());
    if (hid_init() == 0) device_ = hid_open_path(path_.c_str());
    if (device_) {
      ++openDevices;
    } else if (openDevices == 0) {
      hid_exit();
    }
  }
  if (!device_) {
    if (!devnode_.empty() && deviceNodeRefused(devnode_))
      throw Error(ErrorKind::Other, describe() + ": " + accessRefusedText(devnode_));
    throw Error(ErrorKind::Transport, describe() + ": cannot open");
  }
  drain();
}

void HidTransport::drain() {
  std::vector<uint8_t> report(reportSize_);
  for (int i = 0; i < 256; ++i) {
    const int n = hid_read_timeout(device_, report.data(), report.size(), kDrainTimeoutMs);
    if (n == 0) return;
    if (n < 0) failed("read failed");
  }
}

// Like a gone probe, one that stopped answering is given up: an answer that
// comes late would belong to the wrong request.
void HidTransport::failed(const char* what) {
  close();
  throw Error(ErrorKind::Transport, describe() + ": " + what);
}

void HidTransport::close() {
  if (device_) {
    std::lock_guard<std::mutex> lock(hidapiMutex());
    hid_close(device_);
    device_ = nullptr;
    if (--openDevices == 0) hid_exit();
  }
}

void HidTransport::write(const std::vector<uint8_t>& packet) {
  if (!device_) throw Error(ErrorKind::Transport, describe() + ": not open");
  const std::vector<uint8_t> report = framing::hidOutputReport(packet, reportSize_);
  if (report.empty()) throw Error(ErrorKind::Other, describe() + ": packet longer than the report");
  if (hid_write(device_, report.data(), report.size()) < 0) failed("write failed");
}

std::vector<uint8_t> HidTransport::read() {
  if (!device_) throw Error(ErrorKind::Transport, describe() + ": not open");
  std::vector<uint8_t> report(reportSize_);
  const int n = hid_read_timeout(device_, report.data(), report.size(), timeoutMs_);
  if (n < 0) failed("read failed");
  if (n == 0) failed("no response from the probe");
  report.resize(size_t(n));
  return report;
}

}  // namespace tarnvel::dap
