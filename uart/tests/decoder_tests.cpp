/*
 * Checks FrameDecoder two ways. First, against fixed cases whose records are written out. Second,
 * against a direct reference decoder on random streams fed in random chunk sizes: every feed must
 * give the same records, and the decoder may never hold more bytes than the reference. Further
 * cases bound the loss on a damaged line and the buffer size under noise and under bad frames.
 * Records are compared as text, with each value tagged by the stamp of its first byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <sstream>

#include "uart/FrameDecoder.h"

using namespace tarnvel::uart;

namespace {

// The plain decode pass, written as directly as possible: the whole buffer is
// searched at every pass and only consumed bytes are dropped. A frame counts
// only with its head, its own length and a matching checksum; after a failed
// candidate the search goes on after its head. FrameDecoder must emit exactly
// the same records for the same reads.
class PlainDecoder {
 public:
  explicit PlainDecoder(DataType type) : type_(type) {}

  // Bytes and stamps are appended side by side. B and T stay the same length because erase trims
  // both by the same count.
  void feed(const std::vector<uint8_t>& bytes, const std::vector<double>& stamps, std::vector<Frame>& out) {
    B.insert(B.end(), bytes.begin(), bytes.end());
    T.insert(T.end(), stamps.begin(), stamps.end());
    pass(out);
  }

  std::vector<uint8_t> B;
  std::vector<double> T;

 private:
  // Checksum over [from, to) mod 256. For AA AA F1 02 10 20 the sum is 631 = 0x277, giving 0x77,
  // the last byte of the two-channel uint8 case.
  static int sum(const std::vector<uint8_t>& v, size_t from, size_t to) {
    int s = 0;
    for (size_t i = from; i < to; ++i) s += v[i];
    return s % 256;
  }

  void erase(size_t n) {
    B.erase(B.begin(), B.begin() + static_cast<long>(n));
    T.erase(T.begin(), T.begin() + static_cast<long>(n));
  }

  // p marks where unconsumed bytes start and q the next head candidate; four bytes are needed so
  // the length byte is readable. If no head is found or the frame is incomplete, only bytes before
  // p are dropped. A partial frame, and any noise after the last consumed frame, wait for the next
  // feed.
  void pass(std::vector<Frame>& out) {
    size_t p = 0;
    for (;;) {
      size_t q = p;
      while (q + 4 <= B.size() && !(B[q] == 0xAA && B[q + 1] == 0xAA && B[q + 2] == 0xF1)) ++q;
      if (q + 4 > B.size() || B.size() < q + B[q + 3] + 5) {
        erase(p);
        return;
      }
      // Three head bytes, the length byte, the payload and the checksum: a length of 2 gives L =
      // 7, with the checksum at q + 6 covering every byte before it.
      const size_t L = B[q + 3] + 5u;
      if (sum(B, q, q + L - 1) == B[q + L - 1]) {
        out.push_back(decode(q));
        p = q + L;
      } else {
        // A failed candidate loses only its three head bytes, and the search resumes at its length
        // byte, so a frame starting inside a bad one is still found.
        p = q + 3;
      }
    }
  }

  // Payload bytes are read little-endian in groups of the type's width, at most ten values.
  // Leftover bytes too few for a value appear only in the hex text. Thirty bytes as Uint16 give 15
  // values cut to 10; as Uint32 they give 7 with two bytes over.
  Frame decode(size_t s) const {
    const size_t n = B[s + 3];
    Frame f;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(two, sizeof two, "%02X", B[s + 4 + i]);
      f.hex += two;
      f.hex += ' ';
    }
    f.hex += "\r\n";
    const size_t w = static_cast<size_t>(dataTypeWidth(type_));
    f.count = static_cast<int>(std::min<size_t>(n / w, 10));
    for (int j = 0; j < f.count; ++j) {
      const size_t at = s + 4 + static_cast<size_t>(j) * w;
      int64_t v = 0, scale = 1;
      for (size_t k = 0; k < w; ++k, scale *= 256) v += B[at + k] * scale;
      const bool isSigned = type_ == DataType::Int8 || type_ == DataType::Int16 || type_ == DataType::Int32;
      // After the loop, scale is 256 to the width. For Int16, FE FF gives 65534, which is at least
      // 32768, so it becomes -2.
      if (isSigned && v >= scale / 2) v -= scale;
      f.values[static_cast<size_t>(j)] = v;
      f.stamps[static_cast<size_t>(j)] = T[at];
    }
    return f;
  }

  DataType type_;
};

std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

// The carriage return and line feed are spelled out, so expected strings stay on one line and a
// mismatch prints readably.
std::string describe(const Frame& f) {
  std::ostringstream o;
  o << "[";
  for (int j = 0; j < f.count; ++j) o << f.values[j] << "@" << f.stamps[j] << (j + 1 < f.count ? " " : "");
  o << "] ";
  for (char c : f.hex)
    o << (c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c));
  return o.str();
}

std::vector<std::string> describeAll(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const Frame& f : frames) out.push_back(describe(f));
  return out;
}

// Feeds chunks whose bytes are stamped with their position in the whole
// stream, and returns the records of each feed.
std::vector<std::vector<std::string>> run(FrameDecoder& dec,
                                          const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<std::vector<std::string>> out;
  // pos runs on across chunks, so an expected stamp is the byte's index in the whole stream: 16@4
  // is the first payload byte of a frame starting at index 0.
  double pos = 0;
  for (const auto& c : chunks) {
    std::vector<double> st(c.size());
    for (double& s : st) s = pos++;
    std::vector<Frame> frames;
    dec.feed(c.data(), st.data(), c.size(), frames);
    out.push_back(describeAll(frames));
  }
  return out;
}

// The length byte comes from the payload size, and the checksum covers head, length and payload. A
// non-zero checksumDelta shifts the last byte so the check fails.
std::vector<uint8_t> frame(std::vector<uint8_t> payload, int checksumDelta = 0) {
  std::vector<uint8_t> f{0xAA, 0xAA, 0xF1, static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(static_cast<uint8_t>(checksum(f.data(), f.size()) + checksumDelta));
  return f;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(FrameDecoder, Cases) {
  using Records = std::vector<std::vector<std::string>>;
  // Four 9-byte frames with four payload bytes each. f9d is also cut into its four head-and-length
  // bytes and its tail, to deliver one frame over two reads.
  const auto f9a = frame({1, 0, 2, 0}), f9b = frame({3, 0, 4, 0}), f9c = frame({5, 0, 6, 0});
  const auto f9d = frame({7, 0, 8, 0});
  const std::vector<uint8_t> f9dHead(f9d.begin(), f9d.begin() + 4), f9dTail(f9d.begin() + 4, f9d.end());
  // Thirty payload bytes 00 to 1D exercise the ten-value cap and leftover bytes.
  std::vector<uint8_t> p30(30);
  for (int i = 0; i < 30; ++i) p30[i] = static_cast<uint8_t>(i);
  // Nine bytes without a frame head whose last byte is the sum of the others.
  std::vector<uint8_t> headless = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  headless.push_back(checksum(headless.data(), headless.size()));
  // A head whose length byte claims 5 (more than the four bytes behind it) with a checksum that
  // matches at the ninth byte.
  std::vector<uint8_t> overlong = {0xAA, 0xAA, 0xF1, 0x05, 1, 2, 3, 4};
  overlong.push_back(checksum(overlong.data(), overlong.size()));
  // f9b with its third payload byte lost on the line.
  std::vector<uint8_t> f9bCut = f9b;
  // Index 6 is the third payload byte. The cut frame is eight bytes, so every later stamp drops by
  // one (5@21 rather than 5@22).
  f9bCut.erase(f9bCut.begin() + 6);

  // Each element of chunks is one feed; want holds each feed's records in order, empty where a
  // feed completes no frame.
  struct Case {
    const char* name;
    DataType type;
    std::vector<std::vector<uint8_t>> chunks;
    Records want;
  };
  const Case cases[] = {
      {"uint8 two channels", DataType::Uint8, {hex("AA AA F1 02 10 20 77")}, {{"[16@4 32@5] 10 20 \\r\\n"}}},
      {"int16", DataType::Int16, {hex("AA AA F1 04 34 12 FE FF 8C")}, {{"[4660@4 -2@6] 34 12 FE FF \\r\\n"}}},
      {"uint16",
       DataType::Uint16,
       {hex("AA AA F1 04 34 12 FE FF 8C")},
       {{"[4660@4 65534@6] 34 12 FE FF \\r\\n"}}},
      {"int8",
       DataType::Int8,
       {hex("AA AA F1 04 34 12 FE FF 8C")},
       {{"[52@4 18@5 -2@6 -1@7] 34 12 FE FF \\r\\n"}}},
      {"int32", DataType::Int32, {hex("AA AA F1 04 34 12 FE FF 8C")}, {{"[-126412@4] 34 12 FE FF \\r\\n"}}},
      {"uint32",
       DataType::Uint32,
       {hex("AA AA F1 04 34 12 FE FF 8C")},
       {{"[4294840884@4] 34 12 FE FF \\r\\n"}}},
      {"empty payload", DataType::Uint8, {hex("AA AA F1 00 45")}, {{"[] \\r\\n"}}},
      {"odd payload width",
       DataType::Uint16,
       {frame({1, 0, 2, 0, 9})},
       {{"[1@4 2@6] 01 00 02 00 09 \\r\\n"}}},
      {"three frames and a part, then the rest",
       DataType::Uint16,
       {cat({f9a, f9b, f9c, f9dHead}), f9dTail},
       {{"[1@4 2@6] 01 00 02 00 \\r\\n", "[3@13 4@15] 03 00 04 00 \\r\\n", "[5@22 6@24] 05 00 06 00 \\r\\n"},
        {"[7@31 8@33] 07 00 08 00 \\r\\n"}}},
      {"frame split over two chunks",
       DataType::Uint8,
       {hex("AA AA F1 02 10"), hex("20 77")},
       {{}, {"[16@4 32@5] 10 20 \\r\\n"}}},
      {"head split before its length byte",
       DataType::Uint8,
       {hex("AA AA"), hex("F1"), hex("02 10 20 77")},
       {{}, {}, {"[16@4 32@5] 10 20 \\r\\n"}}},
      {"garbage before a frame",
       DataType::Uint8,
       {hex("01 02 03 AA AA F1 02 10 20 77")},
       {{"[16@7 32@8] 10 20 \\r\\n"}}},
      {"bad head checksum costs only that frame",
       DataType::Uint8,
       {cat({frame({1, 2}, 1), frame({3, 4})})},
       {{"[3@11 4@12] 03 04 \\r\\n"}}},
      {"frame with a bad checksum between good ones",
       DataType::Uint16,
       {cat({f9a, frame({9, 9, 9, 9}, 5), f9c})},
       {{"[1@4 2@6] 01 00 02 00 \\r\\n", "[5@22 6@24] 05 00 06 00 \\r\\n"}}},
      {"frames of different lengths in one read",
       DataType::Uint8,
       {cat({frame({1, 2}), frame({3, 4, 5}), frame({6, 7}), frame({8, 9})})},
       {{"[1@4 2@5] 01 02 \\r\\n", "[3@11 4@12 5@13] 03 04 05 \\r\\n", "[6@19 7@20] 06 07 \\r\\n",
         "[8@26 9@27] 08 09 \\r\\n"}}},
      {"a frame that lost a byte does not shift the frames behind it",
       DataType::Uint16,
       {cat({f9a, f9bCut, f9c, f9d})},
       {{"[1@4 2@6] 01 00 02 00 \\r\\n", "[5@21 6@23] 05 00 06 00 \\r\\n",
         "[7@30 8@32] 07 00 08 00 \\r\\n"}}},
      {"noise between frames of one read",
       DataType::Uint16,
       {cat({f9a, hex("01 AA 02"), f9b})},
       {{"[1@4 2@6] 01 00 02 00 \\r\\n", "[3@16 4@18] 03 00 04 00 \\r\\n"}}},
      {"nine bytes without a head are no frame, even with a matching sum",
       DataType::Uint16,
       {cat({f9a, headless, f9c})},
       {{"[1@4 2@6] 01 00 02 00 \\r\\n", "[5@22 6@24] 05 00 06 00 \\r\\n"}}},
      {"head whose length byte lies",
       DataType::Uint8,
       {cat({f9a, overlong, f9b})},
       {{"[1@4 0@5 2@6 0@7] 01 00 02 00 \\r\\n", "[3@22 0@23 4@24 0@25] 03 00 04 00 \\r\\n"}}},
      {"30 bytes as Uint16",
       DataType::Uint16,
       {frame(p30)},
       {{"[256@4 770@6 1284@8 1798@10 2312@12 2826@14 3340@16 3854@18 4368@20 4882@22] "
         "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D "
         "\\r\\n"}}},
      {"30 bytes as Uint32",
       DataType::Uint32,
       {frame(p30)},
       {{"[50462976@4 117835012@8 185207048@12 252579084@16 319951120@20 387323156@24 454695192@28] "
         "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D "
         "\\r\\n"}}},
      {"no frame head at all", DataType::Uint8, {hex("01 02 03 04 05 AA F1 AA AA")}, {{}}},
  };
  // Both decoders get the same chunks and position stamps. The reference must also meet the
  // written expectations, so an expectation only FrameDecoder satisfies is caught.
  for (const Case& c : cases) {
    FrameDecoder dec(c.type);
    EXPECT_EQ(run(dec, c.chunks), c.want) << c.name;
    PlainDecoder plain(c.type);
    Records fromPlain;
    double pos = 0;
    for (const auto& chunk : c.chunks) {
      std::vector<double> st(chunk.size());
      for (double& s : st) s = pos++;
      std::vector<Frame> frames;
      plain.feed(chunk, st, frames);
      fromPlain.push_back(describeAll(frames));
    }
    EXPECT_EQ(fromPlain, c.want) << "plain pass: " << c.name;
  }
}

namespace {

// A stream that mixes good frames of a few lengths, frames with bad
// checksums, frames whose length byte lies, head fragments and noise.
std::vector<uint8_t> adversarialStream(std::mt19937& rng, size_t approxSize, bool realistic) {
  std::vector<uint8_t> s;
  std::uniform_int_distribution<int> pick(0, 99), byte(0, 255);
  const int lengths[] = {0, 1, 2, 4, 20, 24, 30, 255};
  while (s.size() < approxSize) {
    const int r = pick(rng);
    const int len = realistic ? 24 : lengths[byte(rng) % 8];
    std::vector<uint8_t> payload(static_cast<size_t>(len));
    for (auto& b : payload) b = static_cast<uint8_t>(byte(rng) < 40 ? 0xAA : byte(rng));
    // Non-realistic streams: 45% good frames, 15% bad checksums, 10% fragments or lying heads, 30%
    // noise. Realistic streams: 92% good 24-byte frames, 3% bad checksums, 5% noise, since r < 70
    // cannot hold once r is 95 or more. About 40 in 256 payload bytes are 0xAA, planting false
    // head starts.
    if (r < (realistic ? 92 : 45)) {
      const auto f = frame(payload);
      s.insert(s.end(), f.begin(), f.end());
    } else if (r < (realistic ? 95 : 60)) {
      // The delta is 1 to 255, never 0 mod 256, so the checksum is always wrong.
      const auto f = frame(payload, 1 + byte(rng) % 255);
      s.insert(s.end(), f.begin(), f.end());
    } else if (r < 70) {
      // A head fragment, or a head whose length byte is larger than the frame.
      auto f = frame(payload);
      if (byte(rng) % 2) {
        f.resize(static_cast<size_t>(1 + byte(rng) % 4));
      } else {
        // The length byte grows by 1 to 3 and the last byte is recomputed over the bytes before
        // it. The sum matches at the frame's real end, not where the length byte points.
        f[3] = static_cast<uint8_t>(f[3] + 1 + byte(rng) % 3);
        f.back() = checksum(f.data(), f.size() - 1);
      }
      s.insert(s.end(), f.begin(), f.end());
    } else {
      const int n = 1 + byte(rng) % 40;
      for (int i = 0; i < n; ++i) {
        const int k = byte(rng);
        // Noise is rich in 0xAA (64 in 256) and 0xF1 (16 in 256), so partial heads are common.
        s.push_back(static_cast<uint8_t>(k < 64 ? 0xAA : k < 80 ? 0xF1 : byte(rng)));
      }
    }
  }
  return s;
}

void compareWithPlainPass(const std::vector<uint8_t>& stream, std::mt19937& rng, DataType type,
                          size_t maxChunk) {
  FrameDecoder dec(type);
  PlainDecoder plain(type);
  std::uniform_int_distribution<size_t> chunkLen(1, maxChunk);
  size_t pos = 0, emitted = 0;
  while (pos < stream.size()) {
    const size_t n = std::min(chunkLen(rng), stream.size() - pos);
    std::vector<uint8_t> chunk(stream.begin() + static_cast<long>(pos),
                               stream.begin() + static_cast<long>(pos + n));
    std::vector<double> st(n);
    // Chunks of 1 to maxChunk bytes split frames at every possible point. Stamps of pos*0.5 make
    // each byte's stamp distinct, so a value taken from the wrong byte shows.
    for (size_t i = 0; i < n; ++i) st[i] = static_cast<double>(pos + i) * 0.5;
    std::vector<Frame> a, b;
    dec.feed(chunk.data(), st.data(), n, a);
    plain.feed(chunk, st, b);
    ASSERT_EQ(describeAll(a), describeAll(b)) << "at byte " << pos;
    // Only bytes the plain pass still holds may be buffered.
    ASSERT_LE(dec.buffered(), plain.B.size());
    emitted += a.size();
    pos += n;
  }
  // Fails a stream in which no frame was ever found, where matching records would prove nothing.
  EXPECT_GT(emitted, 0u);
}

}  // namespace

TEST(FrameDecoder, SameRecordsAsThePlainPassOnRandomAndAdversarialStreams) {
  // Every third seed is realistic, and seed % 6 steps the type through DataType values 0 to 5. Odd
  // seeds use chunks of at most 16 bytes, even seeds up to 700.
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const bool realistic = seed % 3 == 0;
    const auto stream = adversarialStream(rng, 20000, realistic);
    const DataType type = static_cast<DataType>(seed % 6);
    const size_t maxChunk = seed % 2 ? 16 : 700;
    SCOPED_TRACE(seed);
    compareWithPlainPass(stream, rng, type, maxChunk);
  }
}

// 20,000 numbered frames, 2% of them damaged on the line (a byte changed, lost
// or added), read in large chunks as a port gives them at full speed. Every
// good frame comes out in order, except where a damaged frame passes the 8-bit
// checksum by chance (1 in 256): that frame comes out and may take the head of
// the frame behind it.
TEST(FrameDecoder, DamagedFramesCostOnlyThemselves) {
  std::mt19937 rng(12);
  std::vector<uint8_t> stream;
  std::vector<int64_t> sent;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> payload(24);
    for (auto& b : payload) b = static_cast<uint8_t>(rng());
    // The frame number goes little-endian into the first two payload bytes, so the first Uint16
    // value is the number; it stays below 20000, under 65536.
    payload[0] = static_cast<uint8_t>(i);
    payload[1] = static_cast<uint8_t>(i >> 8);
    auto f = frame(payload);
    if (rng() % 100 < 2) {
      const size_t at = 1 + rng() % (f.size() - 1);  // a byte added before the head leaves the frame whole
      switch (rng() % 3) {
        case 0:
          f[at] = static_cast<uint8_t>(f[at] + 1 + rng() % 255);
          break;
        case 1:
          f.erase(f.begin() + static_cast<long>(at));
          break;
        default:
          f.insert(f.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
      }
    } else {
      sent.push_back(i);
    }
    stream.insert(stream.end(), f.begin(), f.end());
  }
  FrameDecoder dec(DataType::Uint16);
  std::vector<double> st(4096, 0.0);
  std::vector<Frame> out;
  for (size_t pos = 0; pos < stream.size(); pos += 4096)
    dec.feed(stream.data() + pos, st.data(), std::min<size_t>(4096, stream.size() - pos), out);
  std::vector<int64_t> got;
  for (const Frame& f : out) got.push_back(f.values[0]);
  // About 2% of 20000 frames are damaged, so at least 19500 must remain intact.
  ASSERT_GT(sent.size(), 19500u);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  std::vector<int64_t> lost, invented;
  // sent is sorted by construction and got by the check above, as std::set_difference needs. lost
  // holds intact frames never seen; invented holds numbers that were not sent intact.
  std::set_difference(sent.begin(), sent.end(), got.begin(), got.end(), std::back_inserter(lost));
  std::set_difference(got.begin(), got.end(), sent.begin(), sent.end(), std::back_inserter(invented));
  EXPECT_LE(lost.size(), 5u);
  EXPECT_LE(invented.size(), 5u);
}

TEST(FrameDecoder, NoiseNeverGrowsTheBuffer) {
  FrameDecoder dec(DataType::Uint8);
  std::mt19937 rng(7);
  std::vector<uint8_t> chunk(4096);
  std::vector<double> st(chunk.size(), 0.0);
  std::vector<Frame> out;
  for (int round = 0; round < 500; ++round) {
    for (auto& b : chunk) {
      b = static_cast<uint8_t>(rng());
      // With 0xF1 gone no head can form. The final 0xAA is a possible head start the decoder may
      // keep, hence the bound of two bytes.
      if (b == 0xF1) b = 0xF0;  // no head can form
    }
    chunk.back() = 0xAA;
    dec.feed(chunk.data(), st.data(), chunk.size(), out);
    ASSERT_LE(dec.buffered(), 2u);
  }
  EXPECT_TRUE(out.empty());
  // A frame after two megabytes of noise is still found.
  const auto f = frame({5, 6});
  dec.feed(f.data(), st.data(), f.size(), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].values[0], 5);
}

// A flood of frames with bad checksums is dropped one head per pass; the
// buffer stays within its bound and the good frames behind it still arrive.
TEST(FrameDecoder, BadFrameFloodStaysBounded) {
  // The second argument, 1024, is the buffer bound the assertions below check; 2000 bad eight-byte
  // frames give 16000 bytes.
  FrameDecoder dec(DataType::Uint8, 1024);
  std::vector<uint8_t> flood;
  for (int i = 0; i < 2000; ++i) {
    const auto f = frame({1, 2, 3}, 1);
    flood.insert(flood.end(), f.begin(), f.end());
  }
  std::vector<double> st(flood.size(), 0.0);
  std::vector<Frame> out;
  dec.feed(flood.data(), st.data(), flood.size(), out);
  EXPECT_LE(dec.buffered(), 1024u);
  EXPECT_TRUE(out.empty());
  // Good frames go in one per feed until one comes out, with the bound checked after each feed.
  for (int i = 0; i < 2000 && out.empty(); ++i) {
    const auto good = frame({42});
    dec.feed(good.data(), st.data(), good.size(), out);
    ASSERT_LE(dec.buffered(), 1024u);
  }
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].values[0], 42);
}

TEST(FrameDecoder, TypeTexts) {
  for (const char* t : {"Int8", "Uint8", "Int16", "Uint16", "Int32", "Uint32"}) {
    const auto type = dataTypeFromText(t);
    ASSERT_TRUE(type) << t;
    EXPECT_STREQ(dataTypeText(*type), t);
  }
  EXPECT_FALSE(dataTypeFromText("int8"));
  EXPECT_EQ(dataTypeWidth(DataType::Uint32), 4);
}
