// Fuzz harness of the UART frame decoder. The input's first byte picks the
// data type and the read size; the rest is the serial stream, fed in reads of
// that size. Every frame that comes out is a whole, valid frame of the input,
// the buffer stays within its bound, and nothing reads out of bounds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Driver.h"
#include "uart/FrameDecoder.h"

using namespace tarnvel::uart;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto type = static_cast<DataType>(data[0] % 6);
  const size_t chunk = 1 + (data[0] >> 3) * 9;
  ++data;
  --size;
  FrameDecoder dec(type, 512);
  std::vector<double> stamps(size);
  for (size_t i = 0; i < size; ++i) stamps[i] = static_cast<double>(i);
  std::vector<Frame> out;
  for (size_t pos = 0; pos < size; pos += chunk) {
    dec.feed(data + pos, stamps.data() + pos, std::min(chunk, size - pos), out);
    require(dec.buffered() <= dec.maxBuffered());
  }
  const int w = dataTypeWidth(type);
  for (const Frame& f : out) {
    // The stamp of a frame's first value is its position in the input: a frame head must sit 4
    // bytes before it, and the checksum must match there.
    require(f.hex.size() >= 2 && f.hex.size() % 3 == 2);
    const size_t n = (f.hex.size() - 2) / 3;
    require(f.count == std::min<int>(static_cast<int>(n) / w, kMaxChannels));
    if (f.count == 0) continue;
    const size_t at = static_cast<size_t>(f.stamps[0]);
    require(at >= 4 && at + n < size);
    const uint8_t* head = data + at - 4;
    require(head[0] == 0xAA && head[1] == 0xAA && head[2] == 0xF1 && head[3] == n);
    require(checksum(head, n + 4) == head[n + 4]);
  }
  return 0;
}

#ifndef TARNVEL_LIBFUZZER
int main(int argc, char** argv) {
  return tarnvel::fuzz::drive(argc, argv,
                              {{0x00, 0xAA, 0xAA, 0xF1, 0x02, 0x10, 0x20, 0x77},
                               {0x13, 0xAA, 0xAA, 0xF1, 0x04, 0x34, 0x12, 0xFE, 0xFF, 0x8C, 0xAA, 0xAA, 0xF1},
                               {0x21, 0xAA, 0xAA, 0xF1, 0x00, 0x45, 0xAA, 0xAA, 0xF1, 0xFF, 0x01}},
                              4096);
}
#endif
