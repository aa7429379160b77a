// USB probe discovery: v2 (vendor bulk interface) through libusb, v1 (HID)
// through hidapi. A probe offering both is listed once, through bulk.
#include <hidapi.h>
#include <libusb.h>

#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "dap/Probe.h"
#include "dap/UsbTransports.h"

namespace dap {

// hidapi's enumerate, open and close share library state; tabs enumerate on
// the GUI thread while another tab's worker may be opening its probe.
std::mutex& hidapiMutex();

namespace {

const char kMarker[] = "CMSIS-DAP";

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(*text < 0x80 ? char(*text) : '?');
  return out;
}

std::string usbString(libusb_device_handle* handle, uint8_t index) {
  if (index == 0) return {};
  unsigned char buffer[256];
  const int n = libusb_get_string_descriptor_ascii(handle, index, buffer, sizeof buffer);
  return n > 0 ? std::string(reinterpret_cast<char*>(buffer), size_t(n)) : std::string();
}

using DeviceKey = std::tuple<uint16_t, uint16_t, std::string>;  // vid, pid, serial

bool hasVendorInterface(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || !config) return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    for (int a = 0; a < config->interface[i].num_altsetting && !found; ++a) {
      const libusb_interface_descriptor& d = config->interface[i].altsetting[a];
      found = d.bInterfaceClass == 0xFF && d.bInterfaceSubClass == 0;
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

// Finds a CMSIS-DAP v2 interface: vendor class, subclass 0, "CMSIS-DAP" in its
// string, a bulk OUT and a bulk IN endpoint (the first pair; a third, SWO, is
// ignored).
bool findBulkInterface(libusb_device* device, libusb_device_handle* handle, BulkLocation& location) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || !config) return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    for (int a = 0; a < config->interface[i].num_altsetting && !found; ++a) {
      const libusb_interface_descriptor& d = config->interface[i].altsetting[a];
      if (d.bInterfaceClass != 0xFF || d.bInterfaceSubClass != 0) continue;
      if (usbString(handle, d.iInterface).find(kMarker) == std::string::npos) continue;
      uint8_t out = 0, in = 0;
      uint16_t size = 64;
      for (int e = 0; e < d.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = d.endpoint[e];
        if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
        if ((ep.bEndpointAddress & 0x80) && !in) {
          in = ep.bEndpointAddress;
        } else if (!(ep.bEndpointAddress & 0x80) && !out) {
          out = ep.bEndpointAddress;
          size = ep.wMaxPacketSize;
        }
      }
      if (out && in) {
        location.interfaceNumber = d.bInterfaceNumber;
        location.endpointOut = out;
        location.endpointIn = in;
        location.endpointPacketSize = size;
        found = true;
      }
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

void enumerateBulk(ProbeList& probes, std::set<DeviceKey>& seen) {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
    if (!hasVendorInterface(list[i])) continue;  // spares opening hubs, keyboards...
    libusb_device_handle* handle = nullptr;
    if (libusb_open(list[i], &handle) != 0) continue;  // no permission: maybe HID works
    BulkLocation location;
    if (findBulkInterface(list[i], handle, location)) {
      uint8_t ports[8];
      const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
      location.bus = libusb_get_bus_number(list[i]);
      if (depth >= 0) location.ports.assign(ports, ports + depth);
      const std::string product = usbString(handle, desc.iProduct);
      const std::string serial = usbString(handle, desc.iSerialNumber);
      seen.insert({desc.idVendor, desc.idProduct, serial});
      std::string id = "usb:" + std::to_string(location.bus);
      for (uint8_t p : location.ports) id += "." + std::to_string(p);
      probes.push_back(
          std::make_shared<Probe>(product.empty() ? std::string(kMarker) : product, id,
                                  [location] { return std::make_unique<BulkTransport>(location); }));
    }
    libusb_close(handle);
  }
  if (list) libusb_free_device_list(list, 1);
  libusb_exit(context);
}

void enumerateHid(ProbeList& probes, const std::set<DeviceKey>& seen) {
  std::lock_guard<std::mutex> lock(hidapiMutex());
  if (hid_init() != 0) return;
  hid_device_info* devices = hid_enumerate(0, 0);
  for (hid_device_info* d = devices; d; d = d->next) {
    const std::string product = narrow(d->product_string);
    if (product.find(kMarker) == std::string::npos) continue;
    if (seen.count({d->vendor_id, d->product_id, narrow(d->serial_number)})) continue;
    const std::string path = d->path ? d->path : "";
    probes.push_back(std::make_shared<Probe>(product, "hid:" + path,
                                             [path] { return std::make_unique<HidTransport>(path); }));
  }
  hid_free_enumeration(devices);
}

}  // namespace

ProbeList enumerateUsbProbes() {
  ProbeList probes;
  std::set<DeviceKey> seen;
  enumerateBulk(probes, seen);
  enumerateHid(probes, seen);
  return probes;
}

}  // namespace dap
