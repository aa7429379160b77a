/*
 * Builds the byte images that the simulated probe returns for GET_DESCRIPTOR, along with the hex
 * form used in its sysfs record. endpointsOf fixes the interface numbers and endpoint addresses of
 * each personality. The configuration descriptor is assembled from those endpoints, with a HID
 * interface, a vendor bulk interface, or both. Multi-byte fields are written little-endian by
 * put16.
 */
#include "UsbDescriptors.h"

namespace tarnvel::dapsim::usb {

namespace {

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Fixed 9-byte interface layout: length 9, type 4, alternate setting 0, two endpoints, the class,
// subclass and protocol 0, and the string index.
void interfaceDescriptor(std::vector<uint8_t>& b, uint8_t number, uint8_t cls, uint8_t string) {
  b.insert(b.end(), {9, 4, number, 0, 2, cls, 0, 0, string});
}

// Fixed 7-byte endpoint layout: length 7, type 5, address, transfer type, max packet size, and
// polling interval.
void endpoint(std::vector<uint8_t>& b, uint8_t address, uint8_t type, uint16_t size, uint8_t interval) {
  b.insert(b.end(), {7, 5, address, type});
  put16(b, size);
  b.push_back(interval);
}

}  // namespace

// Composite keeps the HID interface at 0 on endpoint 1, so it matches HidV1, and moves bulk to
// interface 1 on endpoint 2.
Endpoints endpointsOf(UsbKind kind) {
  Endpoints e;
  switch (kind) {
    case UsbKind::HidV1:
      e.hidInterface = 0;
      e.hidOut = 0x01;
      e.hidIn = 0x81;
      break;
    case UsbKind::BulkV2:
      e.bulkInterface = 0;
      e.bulkOut = 0x01;
      e.bulkIn = 0x81;
      break;
    case UsbKind::Composite:
      e.hidInterface = 0;
      e.hidOut = 0x01;
      e.hidIn = 0x81;
      e.bulkInterface = 1;
      e.bulkOut = 0x02;
      e.bulkIn = 0x82;
      break;
  }
  return e;
}

std::vector<uint8_t> deviceDescriptor(const UsbProbeOptions& options) {
  // bcdUSB 2.00, class and subclass and protocol 0, a 64-byte control packet, bcdDevice 1.00, and
  // one configuration. The serial string index is 0, meaning none, when no serial is set.
  std::vector<uint8_t> d = {18, 1};
  put16(d, 0x0200);
  d.insert(d.end(), {0, 0, 0, 64});
  put16(d, options.vendorId);
  put16(d, options.productId);
  put16(d, 0x0100);
  d.insert(d.end(), {kStringManufacturer, kStringProduct, uint8_t(options.serial.empty() ? 0 : kStringSerial), 1});
  return d;
}

// HID 1.11, country code 0, and a single class descriptor of type report (0x22) whose length is
// the report descriptor's size.
std::vector<uint8_t> hidDescriptor() {
  std::vector<uint8_t> d = {9, 0x21};
  put16(d, 0x0111);
  d.insert(d.end(), {0, 1, 0x22});
  put16(d, uint16_t(reportDescriptor().size()));
  return d;
}

std::vector<uint8_t> reportDescriptor() {
  return {
      0x06, 0x00, 0xFF,        // usage page: vendor defined
      0x09, 0x01,              // usage 1
      0xA1, 0x01,              // collection: application
      0x15, 0x00,              // logical minimum 0
      0x26, 0xFF, 0x00,        // logical maximum 255
      0x75, 0x08,              // report size: 8 bits
      0x95, kHidReportSize,    // report count
      0x09, 0x01, 0x81, 0x02,  // input (data, variable, absolute)
      0x95, kHidReportSize,    // report count
      0x09, 0x01, 0x91, 0x02,  // output (data, variable, absolute)
      0xC0,                    // end collection
  };
}

std::vector<uint8_t> configurationDescriptor(UsbKind kind) {
  const Endpoints e = endpointsOf(kind);
  std::vector<uint8_t> body;
  uint8_t interfaces = 0;
  // Interrupt endpoints use type 3 with a 64-byte packet and interval 1; bulk endpoints use type 2
  // with 512 bytes and interval 0. The order, IN before OUT for HID and OUT before IN for bulk, is
  // the order the host sees.
  if (e.hidInterface >= 0) {
    ++interfaces;
    interfaceDescriptor(body, uint8_t(e.hidInterface), 3, 0);
    const std::vector<uint8_t> hid = hidDescriptor();
    body.insert(body.end(), hid.begin(), hid.end());
    endpoint(body, e.hidIn, 3, kHidReportSize, 1);
    endpoint(body, e.hidOut, 3, kHidReportSize, 1);
  }
  if (e.bulkInterface >= 0) {
    ++interfaces;
    interfaceDescriptor(body, uint8_t(e.bulkInterface), 0xFF, kStringBulkInterface);
    endpoint(body, e.bulkOut, 2, kBulkPacketSize, 0);
    endpoint(body, e.bulkIn, 2, kBulkPacketSize, 0);
  }
  std::vector<uint8_t> d = {9, 2};
  // wTotalLength covers the 9-byte header plus every interface, class and endpoint descriptor that
  // follows.
  put16(d, uint16_t(9 + body.size()));
  // The fields are the interface count, configuration value 1, no string, attributes 0x80 (bus
  // powered), and a max power of 50 units of 2 mA.
  d.insert(d.end(), {interfaces, 1, 0, 0x80, 50});
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

std::vector<uint8_t> stringDescriptor(const UsbProbeOptions& options, uint8_t index) {
  std::string text;
  switch (index) {
    case 0:
      return {4, 3, 0x09, 0x04};  // English (United States)
    case kStringManufacturer:
      text = options.manufacturer;
      break;
    case kStringProduct:
      text = options.product;
      break;
    case kStringSerial:
      text = options.serial;
      break;
    case kStringBulkInterface:
      text = options.bulkInterface;
      break;
    default:
      return {};
  }
  // 126 characters give 2 + 252 = 254 bytes, so the length still fits in bLength.
  if (text.size() > 126) text.resize(126);
  std::vector<uint8_t> d = {uint8_t(2 + 2 * text.size()), 3};
  // Each byte becomes one little-endian 16-bit unit. This is correct UTF-16 for ASCII; a byte
  // above 0x7F maps to the code point with that value.
  for (char c : text) put16(d, uint8_t(c));
  return d;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // High nibble first, lowercase: {0x12, 0xAB} gives "12ab".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace tarnvel::dapsim::usb
