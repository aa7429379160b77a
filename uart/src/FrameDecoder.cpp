#include "uart/FrameDecoder.h"

#include <algorithm>
#include <cstring>

namespace tarnvel::uart {

namespace {

constexpr uint8_t kHead0 = 0xAA, kHead1 = 0xAA, kMark = 0xF1;

bool isHead(const uint8_t* p) {
  return p[0] == kHead0 && p[1] == kHead1 && p[2] == kMark;
}

}  // namespace

std::optional<DataType> dataTypeFromText(const std::string& text) {
  static const std::pair<const char*, DataType> kTypes[] = {
      {"Int8", DataType::Int8},     {"Uint8", DataType::Uint8}, {"Int16", DataType::Int16},
      {"Uint16", DataType::Uint16}, {"Int32", DataType::Int32}, {"Uint32", DataType::Uint32},
  };
  for (const auto& [name, type] : kTypes)
    if (text == name) return type;
  return std::nullopt;
}

const char* dataTypeText(DataType type) {
  switch (type) {
    case DataType::Int8:
      return "Int8";
    case DataType::Uint8:
      return "Uint8";
    case DataType::Int16:
      return "Int16";
    case DataType::Uint16:
      return "Uint16";
    case DataType::Int32:
      return "Int32";
    case DataType::Uint32:
      return "Uint32";
  }
  return "Int8";
}

int dataTypeWidth(DataType type) {
  switch (type) {
    case DataType::Int8:
    case DataType::Uint8:
      return 1;
    case DataType::Int16:
    case DataType::Uint16:
      return 2;
    case DataType::Int32:
    case DataType::Uint32:
      return 4;
  }
  return 1;
}

uint8_t checksum(const uint8_t* bytes, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}

FrameDecoder::FrameDecoder(DataType type, size_t maxBuffered)
    : type_(type), max_(std::max<size_t>(maxBuffered, 512)) {}

void FrameDecoder::reset() {
  buf_.clear();
  st_.clear();
  start_ = 0;
}

void FrameDecoder::feed(const uint8_t* bytes, const double* stamps, size_t n, std::vector<Frame>& out) {
  // Every pass leaves the buffer starting at an incomplete frame (at most 259
  // bytes) or holding at most three bytes, so a pass over a full buffer always
  // consumes something.
  for (;;) {
    const size_t take = std::min(n, max_ - std::min(max_, buffered()));
    append(bytes, stamps, take);
    bytes += take;
    stamps += take;
    n -= take;
    pass(out);
    if (n == 0) break;
  }
}

void FrameDecoder::append(const uint8_t* bytes, const double* stamps, size_t n) {
  // Compact once the consumed front is at least as long as what remains.
  if (start_ > 0 && start_ >= buffered()) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
    st_.erase(st_.begin(), st_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buf_.insert(buf_.end(), bytes, bytes + n);
  st_.insert(st_.end(), stamps, stamps + n);
}

void FrameDecoder::dropFront(size_t n) {
  start_ += std::min(n, buffered());
}

// The position of the first frame head at or after `from` whose length byte
// has arrived; `size` when there is none.
size_t FrameDecoder::findHead(size_t from) const {
  const uint8_t* b = buf_.data() + start_;
  const size_t size = buffered();
  size_t p = from;
  while (p + 4 <= size) {
    const void* hit = std::memchr(b + p, kHead0, size - 3 - p);
    if (!hit) return size;
    p = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b);
    if (isHead(b + p)) return p;
    ++p;
  }
  return size;
}

// Drops the first `from` bytes and the ones after them that cannot begin a
// frame head; keeps a tail that may still grow into a head (AA, AA AA, or a
// head waiting for its length byte).
void FrameDecoder::dropNoiseFrom(size_t from) {
  const uint8_t* b = buf_.data() + start_;
  const size_t size = buffered();
  size_t keep = 0;
  for (size_t k = std::min<size_t>(3, size - std::min(size, from)); k > 0; --k) {
    const uint8_t* t = b + size - k;
    if (t[0] == kHead0 && (k < 2 || t[1] == kHead1) && (k < 3 || t[2] == kMark)) {
      keep = k;
      break;
    }
  }
  dropFront(size - keep);
}

// A frame counts only with its head, its own length and a matching checksum.
// After a bad candidate the search goes on from the byte after its head, so
// a damaged frame costs only itself and never shifts the frames behind it.
void FrameDecoder::pass(std::vector<Frame>& out) {
  const uint8_t* b = buf_.data() + start_;
  const double* u = st_.data() + start_;
  const size_t size = buffered();
  size_t from = 0;
  for (;;) {
    const size_t p = findHead(from);
    if (p == size) {
      dropNoiseFrom(from);
      return;
    }
    const size_t len = size_t{b[p + 3]} + 5;
    if (size - p < len) {
      dropFront(p);  // incomplete: wait for the rest from its head on
      return;
    }
    if (checksum(b + p, len - 1) == b[p + len - 1]) {
      decode(b + p, u + p, out);
      from = p + len;
    } else {
      from = p + 3;
    }
  }
}

void FrameDecoder::decode(const uint8_t* s, const double* u, std::vector<Frame>& out) const {
  // "00 " to "FF ", three characters per byte.
  static const auto kHex = [] {
    std::array<char, 256 * 3> t{};
    const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      t[static_cast<size_t>(i) * 3] = digits[i >> 4];
      t[static_cast<size_t>(i) * 3 + 1] = digits[i & 0xF];
      t[static_cast<size_t>(i) * 3 + 2] = ' ';
    }
    return t;
  }();
  const int n = s[3];
  const uint8_t* payload = s + 4;
  out.emplace_back();
  Frame& f = out.back();
  f.hex.resize(static_cast<size_t>(n) * 3 + 2);
  char* h = f.hex.data();
  for (int i = 0; i < n; ++i, h += 3) std::memcpy(h, &kHex[static_cast<size_t>(payload[i]) * 3], 3);
  *h++ = '\r';
  *h = '\n';

  const int w = dataTypeWidth(type_);
  f.count = std::min(n / w, kMaxChannels);
  for (int j = 0; j < f.count; ++j) {
    const uint8_t* v = payload + j * w;
    uint32_t raw = 0;
    for (int k = w - 1; k >= 0; --k) raw = (raw << 8) | v[k];
    int64_t value = raw;
    switch (type_) {
      case DataType::Int8:
        value = static_cast<int8_t>(raw);
        break;
      case DataType::Int16:
        value = static_cast<int16_t>(raw);
        break;
      case DataType::Int32:
        value = static_cast<int32_t>(raw);
        break;
      default:
        break;
    }
    f.values[static_cast<size_t>(j)] = value;
    f.stamps[static_cast<size_t>(j)] = u[4 + j * w];
  }
}

}  // namespace tarnvel::uart
