/*
 * Builds and parses the byte framing of CMSIS-DAP packets: HID output reports, the USB bulk
 * zero-length-packet rule, and a TCP header of signature, little-endian payload length, type and a
 * zero byte.
 */
#include "dap/Framing.h"

namespace tarnvel::dap::framing {

std::vector<uint8_t> hidOutputReport(const std::vector<uint8_t>& packet, size_t reportSize) {
  // An empty vector means the packet does not fit the report; HidTransport::write treats that as
  // an error.
  if (packet.size() > reportSize) return {};
  // One byte longer than the report, because the report id leads; the bytes after the packet stay
  // zero.
  std::vector<uint8_t> report(reportSize + 1, 0);
  report[0] = 0;  // report id: CMSIS-DAP uses a single unnumbered report
  std::copy(packet.begin(), packet.end(), report.begin() + 1);
  return report;
}

bool bulkNeedsZeroLengthPacket(size_t length, size_t endpointPacketSize) {
  // A transfer that exactly fills whole packets, such as 128 bytes on a 64-byte endpoint, needs a
  // zero-length packet to end it; a zero length or endpoint size never does.
  return endpointPacketSize != 0 && length != 0 && length % endpointPacketSize == 0;
}

std::vector<uint8_t> tcpFrame(const std::vector<uint8_t>& payload, uint8_t type) {
  std::vector<uint8_t> frame;
  frame.reserve(kTcpHeaderSize + payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(uint8_t(kTcpSignature >> (8 * i)));
  frame.push_back(uint8_t(payload.size()));
  frame.push_back(uint8_t(payload.size() >> 8));
  frame.push_back(type);
  frame.push_back(0);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::optional<TcpHeader> parseTcpHeader(const uint8_t* h, size_t size) {
  if (size < kTcpHeaderSize) return std::nullopt;
  const uint32_t signature =
      uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
  // Byte 7 is reserved and must be zero, and byte 6 must name a request or a response.
  if (signature != kTcpSignature || h[7] != 0) return std::nullopt;
  if (h[6] != kTcpRequest && h[6] != kTcpResponse) return std::nullopt;
  return TcpHeader{uint16_t(h[4] | h[5] << 8), h[6]};
}

}  // namespace tarnvel::dap::framing
