/*
 * Drives a CMSIS-DAP v2 probe through a libusb bulk interface. open() finds the device again by
 * bus and port path, opens it, claims the interface and reads away stale answers; write() and
 * read() each move one packet with a blocking bulk transfer. Each open makes its own libusb
 * context, and close() ends it together with the handle, so failed() (which closes before
 * throwing) and the destructor leave nothing open. Every libusb failure is thrown as
 * ErrorKind::Transport, except a refused open, which is ErrorKind::Other and carries the
 * permission explanation.
 */
#include <libusb.h>

#include <cstdio>

#include "dap/Framing.h"
#include "dap/TargetMemory.h"
#include "dap/UsbTransports.h"

namespace tarnvel::dap {

BulkTransport::BulkTransport(BulkLocation location, unsigned timeoutMs)
    : location_(std::move(location)), timeoutMs_(timeoutMs) {}

BulkTransport::~BulkTransport() {
  close();
}

// Gives the bus, then the port path from the root hub: bus 1 with ports {2, 3} gives "USB bulk
// 1-2.3".
std::string BulkTransport::describe() const {
  std::string text = "USB bulk " + std::to_string(location_.bus);
  for (size_t i = 0; i < location_.ports.size(); ++i)
    text += (i ? "." : "-") + std::to_string(location_.ports[i]);
  return text;
}

void BulkTransport::failed(const char* what, int code) {
  // LIBUSB_ERROR_NO_DEVICE and the rest alike: the probe cannot be used.
  close();
  throw Error(ErrorKind::Transport, describe() + ": " + what + " (" + libusb_error_name(code) + ")");
}

void BulkTransport::open() {
  // Closing first lets open() run again on an open transport without leaving the old handle or
  // context behind.
  close();
  int rc = libusb_init(&context_);
  if (rc != 0) {
    context_ = nullptr;
    throw Error(ErrorKind::Transport, describe() + ": USB unavailable");
  }
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context_, &list);
  int openError = LIBUSB_ERROR_NO_DEVICE;
  std::string devnode;
  // A device matches only by bus and its full port chain (up to 8 ports). A failed open clears
  // handle_, so a later match is still tried, and the loop ends once one device is open.
  for (ssize_t i = 0; i < count && !handle_; ++i) {
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
    if (libusb_get_bus_number(list[i]) != location_.bus || depth < 0 ||
        std::vector<uint8_t>(ports, ports + depth) != location_.ports) {
      continue;
    }
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned(location_.bus),
                  unsigned(libusb_get_device_address(list[i])));
    devnode = node;
    openError = libusb_open(list[i], &handle_);
    if (openError != 0) handle_ = nullptr;
  }
  if (list) libusb_free_device_list(list, 1);
  // A permission refusal is reported on its own, using the device node path built in the loop.
  if (openError == LIBUSB_ERROR_ACCESS) {
    close();
    throw Error(ErrorKind::Other, describe() + ": " + accessRefusedText(devnode));
  }
  // With no matching device, openError is still LIBUSB_ERROR_NO_DEVICE; a failed device list
  // reports the list's own error code instead.
  if (!handle_) failed("cannot open", count < 0 ? int(count) : openError);
  rc = libusb_claim_interface(handle_, location_.interfaceNumber);
  if (rc != 0) failed("cannot claim the interface", rc);
  drain();
}

// Answers still in the probe belong to a host that is gone (killed in the
// middle of a pipelined batch, say): read them away before the first command.
// Bounded, so a probe that keeps talking cannot hold the open forever.
void BulkTransport::drain() {
  // At least 1024 bytes, so each stale response fits in one transfer.
  std::vector<uint8_t> data(std::max<size_t>(1024, location_.endpointPacketSize));
  for (int i = 0; i < 256; ++i) {
    int done = 0;
    const int rc = libusb_bulk_transfer(handle_, location_.endpointIn, data.data(), int(data.size()), &done,
                                        kDrainTimeoutMs);
    // A timeout means the probe has nothing more to send, which is the normal end of draining.
    if (rc == LIBUSB_ERROR_TIMEOUT) return;
    if (rc != 0) failed("read failed", rc);
  }
}

void BulkTransport::close() {
  if (handle_) {
    libusb_release_interface(handle_, location_.interfaceNumber);
    libusb_close(handle_);
    handle_ = nullptr;
  }
  if (context_) {
    libusb_exit(context_);
    context_ = nullptr;
  }
}

void BulkTransport::write(const std::vector<uint8_t>& packet) {
  if (!handle_) throw Error(ErrorKind::Transport, describe() + ": not open");
  int done = 0;
  // Copied because libusb_bulk_transfer takes a non-const buffer.
  std::vector<uint8_t> data(packet);
  int rc =
      libusb_bulk_transfer(handle_, location_.endpointOut, data.data(), int(data.size()), &done, timeoutMs_);
  // A short transfer also fails; it is reported as LIBUSB_ERROR_IO when libusb itself returned
  // success.
  if (rc != 0 || size_t(done) != data.size()) failed("write failed", rc ? rc : LIBUSB_ERROR_IO);
  // A transfer that fills its last USB packet exactly is ended by a
  // zero-length packet, or the probe keeps waiting for more.
  if (framing::bulkNeedsZeroLengthPacket(data.size(), location_.endpointPacketSize)) {
    rc = libusb_bulk_transfer(handle_, location_.endpointOut, data.data(), 0, &done, timeoutMs_);
    if (rc != 0) failed("write failed", rc);
  }
}

std::vector<uint8_t> BulkTransport::read() {
  if (!handle_) throw Error(ErrorKind::Transport, describe() + ": not open");
  // Room for the larger of the probe's packet size and the endpoint's (1024 against 512 gives
  // 1024); afterwards the buffer is cut to the bytes actually received.
  std::vector<uint8_t> data(std::max<size_t>(packetSize_, location_.endpointPacketSize));
  int done = 0;
  const int rc =
      libusb_bulk_transfer(handle_, location_.endpointIn, data.data(), int(data.size()), &done, timeoutMs_);
  if (rc != 0) failed("read failed", rc);
  data.resize(size_t(done));
  return data;
}

}  // namespace tarnvel::dap
