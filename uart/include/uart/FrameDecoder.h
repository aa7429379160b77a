// Frames of the UART print stream, found in a byte stream with time stamps:
//
//   AA AA F1 | N | N payload bytes | checksum (sum of all previous bytes mod 256)
//
// The payload holds up to ten channel values, little-endian, all of the type
// the user chose (the frame does not say which). Plain C++, no port and no
// widget: the receive thread feeds it chunks as they are read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnvel::uart {

enum class DataType { Int8, Uint8, Int16, Uint16, Int32, Uint32 };

// "Int8", "Uint8", "Int16", "Uint16", "Int32", "Uint32".
std::optional<DataType> dataTypeFromText(const std::string& text);
const char* dataTypeText(DataType type);
int dataTypeWidth(DataType type);

constexpr int kMaxChannels = 10;

// One good frame.
struct Frame {
  int count = 0;                               // channels decoded, 0 to 10
  std::array<int64_t, kMaxChannels> values{};  // channel 0 first
  std::array<double, kMaxChannels> stamps{};   // seconds: the stamp of each value's first byte
  std::string hex;                             // payload as "0A 1B " followed by CR LF
};

uint8_t checksum(const uint8_t* bytes, size_t n);

class FrameDecoder {
 public:
  // The receive buffer never holds more than `maxBuffered` bytes (at least 512).
  static constexpr size_t kDefaultMaxBuffered = size_t{1} << 20;

  explicit FrameDecoder(DataType type = DataType::Int8, size_t maxBuffered = kDefaultMaxBuffered);

  DataType type() const { return type_; }
  void setType(DataType type) { type_ = type; }
  // Forgets every buffered byte.
  void reset();

  // Appends a chunk (one read; stamps[i] is the time of bytes[i]) and runs one
  // decode pass, appending the good frames to `out` in stream order. A frame
  // counts only with the head AA AA F1, its own length byte and a matching
  // checksum; after a candidate that fails, the search for the next head goes
  // on from the byte after the failed head, so a damaged frame costs only
  // itself. An incomplete frame stays buffered, from its head on, for the
  // next chunk; bytes that cannot begin a frame head are dropped as soon as
  // that is certain. A chunk that would push the buffer beyond its bound is
  // taken in pieces, one pass per piece.
  void feed(const uint8_t* bytes, const double* stamps, size_t n, std::vector<Frame>& out);

  size_t buffered() const { return buf_.size() - start_; }
  size_t maxBuffered() const { return max_; }

 private:
  void append(const uint8_t* bytes, const double* stamps, size_t n);
  void pass(std::vector<Frame>& out);
  void dropFront(size_t n);
  size_t findHead(size_t from) const;
  void dropNoiseFrom(size_t from);
  void decode(const uint8_t* s, const double* u, std::vector<Frame>& out) const;

  DataType type_;
  size_t max_;
  std::vector<uint8_t> buf_;
  std::vector<double> st_;
  size_t start_ = 0;  // consumed bytes at the front of buf_/st_
};

}  // namespace tarnvel::uart
