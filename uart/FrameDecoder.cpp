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
  // Every pass leaves the buffer starting at a frame head (or holding at most
  // two bytes), so a pass over a full buffer always consumes something.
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

// Drops the bytes before the first frame head. Without a head, only a tail
// that may still grow into one (AA, or AA AA) is kept.
void FrameDecoder::skipToHead() {
  const uint8_t* b = buf_.data() + start_;
  const size_t size = buffered();
  size_t p = 0;
  while (size >= 3 && p + 3 <= size) {
    const void* hit = std::memchr(b + p, kHead0, size - p);
    if (!hit) {
      p = size;
      break;
    }
    p = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b);
    if (p + 3 > size) break;
    if (isHead(b + p)) {
      dropFront(p);
      return;
    }
    ++p;
  }
  // No complete head: keep the longest tail that is a prefix of one.
  size_t keep = 0;
  if (size >= 2 && b[size - 2] == kHead0 && b[size - 1] == kHead1)
    keep = 2;
  else if (size >= 1 && b[size - 1] == kHead0)
    keep = 1;
  dropFront(size - keep);
}

void FrameDecoder::pass(std::vector<Frame>& out) {
  skipToHead();
  const size_t size = buffered();
  if (size < 4) return;  // no head with its length byte yet
  const uint8_t* b = buf_.data() + start_;
  const size_t n = b[3];
  const size_t len = n + 5;
  if (size < len) return;  // head frame incomplete
  if (checksum(b, len - 1) != b[len - 1]) {
    dropFront(len - 1);  // its checksum byte stays for the next search
    skipToHead();
    return;
  }
  const double* u = st_.data() + start_;
  const size_t slots = size / len;
  out.reserve(out.size() + slots);
  for (size_t k = 0; k < slots; ++k) {
    const uint8_t* s = b + k * len;
    // A slot's own length byte must fit in the slot; then only its checksum counts.
    if (s[3] > n || checksum(s, len - 1) != s[len - 1]) continue;
    decode(s, u + k * len, out);
  }
  dropFront(slots * len);
  skipToHead();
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
