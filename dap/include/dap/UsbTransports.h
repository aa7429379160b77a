// USB transports: CMSIS-DAP v1 over HID (hidapi) and v2 over a vendor bulk
// interface (libusb). Both report an unplugged probe as ErrorKind::Transport.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dap/Transport.h"

struct hid_device_;
struct libusb_context;
struct libusb_device_handle;

namespace tarnvel::dap {

class HidTransport : public Transport {
 public:
  // `devnode` (the device's usbfs node, when known) tells a refused open apart.
  explicit HidTransport(std::string path, std::string devnode = {}, int timeoutMs = 3000);
  ~HidTransport() override;

  void open() override;
  void close() override;
  bool isOpen() const override { return device_ != nullptr; }
  void write(const std::vector<uint8_t>& packet) override;
  std::vector<uint8_t> read() override;
  // High-speed HID probes use 1024-byte reports, full-speed ones 64.
  size_t maxPacketSize() const override { return 1024; }
  void setPacketSize(size_t size) override { reportSize_ = size; }
  std::string describe() const override { return "USB HID " + path_; }

 private:
  void drain();
  [[noreturn]] void failed(const char* what);

  std::string path_;
  std::string devnode_;
  int timeoutMs_;
  size_t reportSize_ = 64;
  hid_device_* device_ = nullptr;
};

// Where a v2 probe sits: found by enumeration, used to open it again.
struct BulkLocation {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;  // port numbers from the root hub
  uint8_t interfaceNumber = 0;
  uint8_t endpointOut = 0;
  uint8_t endpointIn = 0;
  uint16_t endpointPacketSize = 64;
};

class BulkTransport : public Transport {
 public:
  explicit BulkTransport(BulkLocation location, unsigned timeoutMs = 3000);
  ~BulkTransport() override;

  void open() override;
  void close() override;
  bool isOpen() const override { return handle_ != nullptr; }
  void write(const std::vector<uint8_t>& packet) override;
  std::vector<uint8_t> read() override;
  size_t maxPacketSize() const override { return 1024; }
  void setPacketSize(size_t size) override { packetSize_ = size; }
  std::string describe() const override;

 private:
  [[noreturn]] void failed(const char* what, int code);
  void drain();

  BulkLocation location_;
  unsigned timeoutMs_;
  size_t packetSize_ = 64;
  libusb_context* context_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
};

// How long an open waits for each stale answer a previous host left in the
// probe (they are read and dropped before the first command).
constexpr int kDrainTimeoutMs = 20;

// The explanation of a device node that the user may not open, with the
// one-line fix (the udev rule the package installs).
std::string accessRefusedText(const std::string& devnode);
// True when opening `devnode` is refused for lack of permission.
bool deviceNodeRefused(const std::string& devnode);

}  // namespace tarnvel::dap
