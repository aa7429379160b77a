// Decoder throughput on a realistic mixed stream (24-byte frames with a little
// noise and some damaged frames) and on pure noise. Prints BENCH lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "uart/FrameDecoder.h"

using namespace tarnvel::uart;

namespace {

// Builds both streams from fixed seeds, so every run sees the same bytes. throughput() feeds a
// stream in fixed-size chunks to a fresh Uint16 decoder, five times, and keeps the fastest run.
// main() measures three cases: the mixed stream and the noise stream in 4096-byte reads, then an
// eighth of the mixed stream in 29-byte reads. The frame count printed to stderr comes from the
// last run of each case.
std::vector<uint8_t> mixedStream(size_t size) {
  std::mt19937 rng(1);
  std::vector<uint8_t> s;
  s.reserve(size + 64);
  while (s.size() < size) {
    std::vector<uint8_t> f{0xAA, 0xAA, 0xF1, 24};
    for (int i = 0; i < 24; ++i) f.push_back(static_cast<uint8_t>(rng()));
    // Checksum over the head, length byte and payload (28 bytes), giving a 29-byte frame.
    f.push_back(checksum(f.data(), f.size()));
    // Of every 1000 frames, two get a flipped checksum, two are cut to a random length from 0 to
    // 28, and two are followed by seven noise bytes.
    const unsigned r = rng() % 1000;
    if (r < 2) f.back() ^= 0x5A;                      // damaged on the line
    if (r >= 2 && r < 4) f.resize(rng() % f.size());  // cut off
    s.insert(s.end(), f.begin(), f.end());
    if (r >= 4 && r < 6)
      for (int i = 0; i < 7; ++i) s.push_back(static_cast<uint8_t>(rng()));
  }
  return s;
}

std::vector<uint8_t> noiseStream(size_t size) {
  std::mt19937 rng(2);
  std::vector<uint8_t> s(size);
  for (auto& b : s) b = static_cast<uint8_t>(rng());
  return s;
}

// Best of several runs, in MB/s (10^6 bytes per second).
double throughput(const std::vector<uint8_t>& stream, size_t chunk, size_t* framesOut) {
  std::vector<double> stamps(chunk);
  // One stamp array serves every chunk, because the decoder only copies stamps into frames and
  // never checks their order.
  for (size_t i = 0; i < chunk; ++i) stamps[i] = static_cast<double>(i) * 1e-6;
  double best = 0;
  for (int rep = 0; rep < 5; ++rep) {
    FrameDecoder dec(DataType::Uint16);
    std::vector<Frame> out;
    size_t frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
      const size_t n = std::min(chunk, stream.size() - pos);
      out.clear();
      dec.feed(stream.data() + pos, stamps.data(), n, out);
      frames += out.size();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // For example, 64 MiB (67108864 bytes) in 0.5 s gives 134.2 MB/s.
    best = std::max(best, static_cast<double>(stream.size()) / s / 1e6);
    *framesOut = frames;
  }
  return best;
}

}  // namespace

int main() {
  const size_t size = 64u << 20;
  size_t frames = 0;
  const double mixed = throughput(mixedStream(size), 4096, &frames);
  std::printf("BENCH uart_decode_mixed %.1f MB/s\n", mixed);
  std::fprintf(stderr, "mixed: %zu frames decoded\n", frames);
  const double noise = throughput(noiseStream(size), 4096, &frames);
  std::printf("BENCH uart_decode_noise %.1f MB/s\n", noise);
  // Each 29-byte read holds about one frame, so this case measures the cost of one decode pass per
  // frame.
  const double small = throughput(mixedStream(size / 8), 29, &frames);
  std::printf("BENCH uart_decode_mixed_29B_reads %.1f MB/s\n", small);
  return 0;
}
