// The simulated probe behind a simulated USB device: a umockdev testbed (fake
// sysfs, udev database and /dev) with one device per plugged probe, whose
// usbdevfs ioctls are answered here, so the real libusb and hidapi-libusb
// enumerate, open and talk to it as to a probe on a USB port.
//
// Two personalities, on one probe model (SimProbe::process):
//  - CMSIS-DAP v1: a HID interface (class 3, report descriptor of 64-byte
//    input and output reports), interrupt IN and OUT endpoints of 64 bytes;
//    one report is one request, every response is padded to a report;
//  - CMSIS-DAP v2: a vendor interface (class 0xFF, subclass 0) named
//    "CMSIS-DAP v2", bulk OUT and IN endpoints of 512 bytes; a transfer ends
//    with a short packet (a zero-length one after a full last packet).
// A composite device offers both (HID interface 0, bulk interface 1).
//
// Like probe firmware, the device buffers at most the model's packet count of
// unread responses: further requests wait on the OUT endpoint until the host
// reads. Responses a host leaves behind stay in the device when the host
// closes it or dies; only an unplug or a USB reset clears them.
//
// The process must run with umockdev's preload library (umockdev-wrapper);
// UsbTestbed::preloaded() tells. The testbed answers ioctls on a thread of
// its own; everything here may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dapsim/SimProbe.h"

namespace tarnvel::dapsim {

enum class UsbKind { HidV1, BulkV2, Composite };

struct UsbProbeOptions {
  UsbKind kind = UsbKind::BulkV2;
  std::string manufacturer = "Tarnvel";
  std::string product = "Tarnvel Simulated CMSIS-DAP";
  std::string serial = "TSIM0001";
  std::string bulkInterface = "CMSIS-DAP v2";  // the vendor interface's string
  uint16_t vendorId = 0xC251;
  uint16_t productId = 0xF00A;
  uint8_t port = 0;  // port on the root hub of bus 1; 0 picks the next free one
};

class UsbTestbed;

// One plugged device. Stays valid (answering ENODEV once unplugged) for the
// life of its testbed.
class UsbProbe {
 public:
  ~UsbProbe();
  UsbProbe(const UsbProbe&) = delete;
  UsbProbe& operator=(const UsbProbe&) = delete;

  const UsbProbeOptions& options() const;
  std::string devnode() const;  // "/dev/bus/usb/001/002"
  std::string sysfsPath() const;
  uint8_t busNumber() const { return 1; }
  uint8_t port() const;
  bool plugged() const;

  // --- faults ---
  // The device stops answering: no transfer completes any more, control
  // transfers included, until false again (a host's time-out cancels them).
  void setStalled(bool stalled);
  // The next `count` responses reach the host garbled: their command id
  // kept, every later byte 0xFF.
  void garbleResponses(unsigned count);
  // The device node refuses to be opened (mode 0000), as without the udev rule.
  void setAccessDenied(bool denied);

  // Responses the device holds that no host has read yet, per interface.
  size_t unreadResponses() const;

  struct State;  // the ioctl handler's view

 private:
  friend class UsbTestbed;
  explicit UsbProbe(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // True when this process runs with umockdev's preload library, without
  // which no testbed can be seen.
  static bool preloaded();
  // The testbed's folder: UMOCKDEV_DIR for another process to see its devices.
  std::string root() const;

  // Plugs a device running `probe` (which must outlive the testbed).
  UsbProbe& plug(SimProbe& probe, const UsbProbeOptions& options = {});
  // Unplugs it: transfers in flight end with "no device", every later call
  // fails with ENODEV, and the device disappears from sysfs and /dev.
  void unplug(UsbProbe& device);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnvel::dapsim
