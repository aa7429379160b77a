// Packet framing of the three transports as pure functions, so the byte
// layout is testable without a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnvel::dap::framing {

// CMSIS-DAP v1 (HID): an output report starts with report id 0 and is padded
// with zeros to the report size. Packets longer than the report are refused
// (empty result).
std::vector<uint8_t> hidOutputReport(const std::vector<uint8_t>& packet, size_t reportSize);

// CMSIS-DAP v2 (bulk): no framing, but a transfer that is an exact multiple of
// the endpoint's packet size must be ended by a zero-length packet.
bool bulkNeedsZeroLengthPacket(size_t length, size_t endpointPacketSize);

// Network encapsulation: u32 0x00504144 ("DAP\0"), u16 payload length,
// u8 type (1 request, 2 response), u8 reserved, all little-endian.
constexpr uint32_t kTcpSignature = 0x00504144;
constexpr size_t kTcpHeaderSize = 8;
constexpr uint8_t kTcpRequest = 1;
constexpr uint8_t kTcpResponse = 2;

std::vector<uint8_t> tcpFrame(const std::vector<uint8_t>& payload, uint8_t type = kTcpRequest);

struct TcpHeader {
  uint16_t length;
  uint8_t type;
};
// Parses a header; nullopt when the signature, type or reserved byte is wrong.
std::optional<TcpHeader> parseTcpHeader(const uint8_t* header, size_t size);

}  // namespace tarnvel::dap::framing
