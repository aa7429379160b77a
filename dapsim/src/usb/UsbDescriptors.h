// USB descriptors of the simulated probe: device, configuration (with the HID
// and vendor interfaces of its personality), HID report descriptor, strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dapsim/UsbProbe.h"

namespace tarnvel::dapsim::usb {

constexpr uint16_t kHidReportSize = 64;
constexpr uint16_t kBulkPacketSize = 512;
constexpr uint8_t kStringManufacturer = 1, kStringProduct = 2, kStringSerial = 3, kStringBulkInterface = 4;

struct Endpoints {
  int hidInterface = -1, bulkInterface = -1;
  uint8_t hidOut = 0, hidIn = 0, bulkOut = 0, bulkIn = 0;
};
Endpoints endpointsOf(UsbKind kind);

std::vector<uint8_t> deviceDescriptor(const UsbProbeOptions& options);
std::vector<uint8_t> configurationDescriptor(UsbKind kind);
std::vector<uint8_t> hidDescriptor();
std::vector<uint8_t> reportDescriptor();
// String descriptor `index` (0: the language list); empty when there is none.
std::vector<uint8_t> stringDescriptor(const UsbProbeOptions& options, uint8_t index);

std::string hex(const std::vector<uint8_t>& bytes);

}  // namespace tarnvel::dapsim::usb
