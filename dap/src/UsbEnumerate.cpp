// USB probe discovery in one libusb pass: a device is a CMSIS-DAP probe when
// it has a vendor interface (class 0xFF, subclass 0) named "CMSIS-DAP" with a
// bulk OUT and IN endpoint (v2), or a HID interface and "CMSIS-DAP" in its
// product string (v1). One physical device is one entry: a composite probe
// offering both is listed once, through bulk.
//
// Each question to a device (its strings) has a short time-out and the first
// unanswered one ends the questions, so a hung probe costs one time-out and is
// still listed, as not answering. A device that cannot be opened (permission)
// is listed under the product name sysfs keeps for it, as refused; opening it
// then explains the fix.
#include <libusb.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

#include "dap/Probe.h"
#include "dap/TargetMemory.h"
#include "dap/UsbTransports.h"

namespace tarnvel::dap {

namespace {

const char kMarker[] = "CMSIS-DAP";

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

enum class Answer { Ok, Silent, Failed };

// A string descriptor (US English) as UTF-8.
Answer usbString(libusb_device_handle* handle, uint8_t index, std::chrono::milliseconds timeout, std::string& text) {
  text.clear();
  if (index == 0) return Answer::Ok;
  unsigned char buffer[255];
  const int n = libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                        uint16_t(LIBUSB_DT_STRING << 8 | index), 0x0409, buffer, sizeof buffer,
                                        unsigned(timeout.count()));
  if (n == LIBUSB_ERROR_TIMEOUT) return Answer::Silent;
  if (n < 2 || buffer[1] != LIBUSB_DT_STRING) return Answer::Failed;
  const int length = std::min<int>(n, buffer[0]);
  for (int i = 2; i + 1 < length; i += 2) appendUtf8(text, uint32_t(buffer[i] | buffer[i + 1] << 8));
  return Answer::Ok;
}

struct Candidate {
  bool bulk = false, hid = false;
  BulkLocation bulkLocation;
  uint8_t bulkString = 0;
  uint8_t hidInterface = 0;
  uint8_t configuration = 1;
};

// The interfaces a CMSIS-DAP probe may offer, from the cached configuration
// descriptor (no question to the device).
Candidate inspect(libusb_device* device) {
  Candidate c;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || !config) return c;
  c.configuration = config->bConfigurationValue;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    for (int a = 0; a < config->interface[i].num_altsetting; ++a) {
      const libusb_interface_descriptor& d = config->interface[i].altsetting[a];
      if (d.bInterfaceClass == LIBUSB_CLASS_HID && !c.hid) {
        c.hid = true;
        c.hidInterface = d.bInterfaceNumber;
      }
      if (d.bInterfaceClass != 0xFF || d.bInterfaceSubClass != 0 || c.bulk) continue;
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
        c.bulk = true;
        c.bulkString = d.iInterface;
        c.bulkLocation.interfaceNumber = d.bInterfaceNumber;
        c.bulkLocation.endpointOut = out;
        c.bulkLocation.endpointIn = in;
        c.bulkLocation.endpointPacketSize = size;
      }
    }
  }
  libusb_free_config_descriptor(config);
  return c;
}

// "1-3.2": bus and port path, as sysfs and hidapi name the device.
std::string portPath(uint8_t bus, const std::vector<uint8_t>& ports) {
  std::string text = std::to_string(bus);
  for (size_t i = 0; i < ports.size(); ++i) text += (i ? "." : "-") + std::to_string(ports[i]);
  return text;
}

// The product string the kernel read at plug-in time: known without asking
// the device, so also for one that cannot be opened or does not answer.
std::string sysfsText(const std::string& path, const char* attribute) {
  std::ifstream in("/sys/bus/usb/devices/" + path + "/" + attribute);
  std::string text;
  std::getline(in, text);
  return text;
}

std::string devnodeOf(libusb_device* device) {
  char text[32];
  std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", unsigned(libusb_get_bus_number(device)),
                unsigned(libusb_get_device_address(device)));
  return text;
}

}  // namespace

std::string accessRefusedText(const std::string& devnode) {
  return "access to the USB device " + devnode +
         " was refused. Allow it for the logged-in user with the udev rule, then plug the probe in again: "
         "echo 'SUBSYSTEMS==\"usb\", ATTRS{product}==\"*CMSIS-DAP*\", TAG+=\"uaccess\"' | sudo tee "
         "/etc/udev/rules.d/60-tarnvel-cmsis-dap.rules && sudo udevadm control --reload-rules";
}

bool deviceNodeRefused(const std::string& devnode) {
  const int fd = ::open(devnode.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

ProbeList enumerateUsbProbes(std::chrono::milliseconds questionTimeout) {
  ProbeList probes;
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return probes;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = list[i];
    const Candidate c = inspect(device);
    if (!c.bulk && !c.hid) continue;  // spares opening hubs, disks...
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(device, &desc) != 0) continue;
    uint8_t portBuffer[8];
    const int depth = libusb_get_port_numbers(device, portBuffer, sizeof portBuffer);
    const uint8_t bus = libusb_get_bus_number(device);
    const std::vector<uint8_t> ports(portBuffer, portBuffer + std::max(depth, 0));
    const std::string where = portPath(bus, ports);
    const std::string kernelProduct = sysfsText(where, "product");
    const std::string kernelInterface =
        c.bulk ? sysfsText(where + ":" + std::to_string(c.configuration) + "." +
                               std::to_string(c.bulkLocation.interfaceNumber),
                           "interface")
               : std::string();
    const bool kernelSaysProbe = kernelProduct.find(kMarker) != std::string::npos ||
                                 kernelInterface.find(kMarker) != std::string::npos;
    // What the kernel read at plug-in time already rules most devices out
    // (keyboards, serial adapters...) without a question to them.
    if (!kernelProduct.empty() && !kernelSaysProbe && (!c.bulk || !kernelInterface.empty())) continue;
    const std::string devnode = devnodeOf(device);

    BulkLocation bulk = c.bulkLocation;
    bulk.bus = bus;
    bulk.ports = ports;
    const std::string hidPath =
        where + ":" + std::to_string(c.configuration) + "." + std::to_string(c.hidInterface);
    auto bulkProbe = [&](const std::string& name) {
      return std::make_shared<Probe>(name, "usb:" + where,
                                     [bulk] { return std::make_unique<BulkTransport>(bulk); });
    };
    auto hidProbe = [&](const std::string& name) {
      return std::make_shared<Probe>(name, "hid:" + hidPath,
                                     [hidPath, devnode] { return std::make_unique<HidTransport>(hidPath, devnode); });
    };
    auto fallbackName = [&] { return kernelProduct.empty() ? "USB device " + where : kernelProduct; };
    auto listUnusable = [&](const std::string& why) {
      // Only what the kernel knows to be a probe.
      if (!kernelSaysProbe) return;
      const std::string name = fallbackName() + " (" + why + ")";
      probes.push_back(c.bulk ? bulkProbe(name) : hidProbe(name));
    };

    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(device, &handle);
    if (rc == LIBUSB_ERROR_ACCESS) {
      listUnusable("access refused");
      continue;
    }
    if (rc != 0) continue;
    std::string product, interfaceName;
    Answer answer = usbString(handle, desc.iProduct, questionTimeout, product);
    if (answer == Answer::Ok && c.bulk) answer = usbString(handle, c.bulkString, questionTimeout, interfaceName);
    libusb_close(handle);
    if (answer == Answer::Silent) {
      listUnusable("not answering");
      continue;
    }
    if (product.empty()) product = kernelProduct;
    if (c.bulk && interfaceName.find(kMarker) != std::string::npos) {
      probes.push_back(bulkProbe(product.empty() ? std::string(kMarker) : product));
    } else if (c.hid && product.find(kMarker) != std::string::npos) {
      probes.push_back(hidProbe(product));
    }
  }
  if (list) libusb_free_device_list(list, 1);
  libusb_exit(context);
  return probes;
}

}  // namespace tarnvel::dap
