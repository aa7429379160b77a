#include "dap/MemAp.h"

#include <algorithm>
#include <numeric>

namespace tarnvel::dap {
namespace {

constexpr uint32_t kAutoIncrementSpan = 0x400;

uint32_t sizeCode(uint32_t size) {
  return size == 1 ? apreg::kCswSize8 : size == 2 ? apreg::kCswSize16 : apreg::kCswSize32;
}

}  // namespace

MemAp::MemAp(DebugPort& dp, uint8_t apsel) : dp_(dp), apsel_(apsel) {}

void MemAp::init() {
  syncCaches();
  idr_ = dp_.readAP(apAddress(apsel_, apreg::kIdr));
  if (idr_ == 0) throw Error(ErrorKind::Other, "No access port at index " + std::to_string(apsel_));
  if (((idr_ >> 13) & 0xF) != 8) {
    throw Error(ErrorKind::Other, "Access port " + std::to_string(apsel_) + " is not a MEM-AP");
  }
}

void MemAp::syncCaches() {
  if (dp_.cacheGeneration() != generation_) {
    csw_.reset();
    tar_.reset();
    generation_ = dp_.cacheGeneration();
  }
}

void MemAp::checkRange(uint32_t address, size_t length) const {
  if (length > kMaxTransferBytes) throw Error(ErrorKind::Other, "Memory access too long");
  if (uint64_t(address) + length > (uint64_t(1) << 32)) {
    throw Error(ErrorKind::Other, "Memory access beyond the end of the address space");
  }
}

void MemAp::splitWords(uint32_t address, size_t words, std::vector<Access>& out) {
  while (words > 0) {
    const size_t room = (kAutoIncrementSpan - (address & (kAutoIncrementSpan - 1))) / 4;
    const size_t n = std::min(words, room);
    out.push_back({address, 4, n});
    address += uint32_t(4 * n);
    words -= n;
  }
}

void MemAp::splitExact(uint32_t address, size_t length, std::vector<Access>& out) {
  while (length > 0) {
    if ((address & 3) == 0 && length >= 4) {
      const size_t words = length / 4;
      splitWords(address, words, out);
      address += uint32_t(4 * words);
      length -= 4 * words;
    } else {
      const uint32_t size = ((address & 1) == 0 && length >= 2) ? 2 : 1;
      out.push_back({address, size, 1});
      address += size;
      length -= size;
    }
  }
}

void MemAp::addRun(Batch& batch, const Access& run, const uint32_t* writeValues) {
  const uint32_t csw = apreg::kCswBase | apreg::kCswAddrIncSingle | sizeCode(run.size);
  if (csw_ != csw) {
    batch.writeAP(apAddress(apsel_, apreg::kCsw), csw);
    csw_ = csw;
  }
  const uint32_t drw = apAddress(apsel_, apreg::kDrw);
  if (writeValues) {
    // Each packet of the writes sets TAR itself (see writeAPAddressed).
    batch.writeAPAddressed(apAddress(apsel_, apreg::kTar), run.address, uint8_t(run.size), drw, writeValues,
                           run.count);
  } else {
    if (tar_ != run.address) batch.writeAP(apAddress(apsel_, apreg::kTar), run.address);
    batch.readAPRepeated(drw, run.count, uint8_t(run.size));
  }
  // TAR follows the accesses only while they stay inside one 1 KiB span.
  const uint64_t end = uint64_t(run.address) + run.size * run.count;
  if (end < (uint64_t(1) << 32) && ((run.address ^ uint32_t(end)) & ~(kAutoIncrementSpan - 1)) == 0) {
    tar_ = uint32_t(end);
  } else {
    tar_.reset();
  }
}

void MemAp::rethrow(const Error& error, uint32_t address, size_t length) {
  const size_t done = std::min(error.done(), length);
  if (error.kind() == ErrorKind::Fault) throw Error(ErrorKind::Fault, error.what(), address, uint32_t(length), done);
  throw Error(error.kind(), error.what(), error.address(), error.length(), done);
}

void MemAp::read(uint32_t address, uint8_t* out, size_t length) {
  checkRange(address, length);
  if (length == 0) return;
  syncCaches();
  std::vector<Access> runs;
  splitExact(address, length, runs);
  Batch batch;
  for (const Access& run : runs) addRun(batch, run, nullptr);
  std::vector<uint32_t> values;
  try {
    values = dp_.run(batch);
  } catch (const Error& e) {
    rethrow(e, address, length);
  }
  if (values.size() != batch.readCount())
    throw Error(ErrorKind::Other, "Memory read returned too few values");
  size_t next = 0;
  for (const Access& run : runs) {
    for (size_t k = 0; k < run.count; ++k) {
      const uint32_t a = run.address + uint32_t(k * run.size);
      const uint32_t v = values[next++];
      for (uint32_t j = 0; j < run.size; ++j) out[a - address + j] = uint8_t(v >> (8 * ((a & 3) + j)));
    }
  }
}

void MemAp::writeWords(uint32_t address, const uint32_t* words, size_t count) {
  if (address & 3) throw Error(ErrorKind::Other, "Word write to an unaligned address");
  if (count > kMaxTransferBytes / 4) throw Error(ErrorKind::Other, "Memory access too long");
  checkRange(address, 4 * count);
  if (count == 0) return;
  syncCaches();
  std::vector<Access> runs;
  splitWords(address, count, runs);
  Batch batch;
  for (const Access& run : runs) addRun(batch, run, words + (run.address - address) / 4);
  try {
    dp_.run(batch);
  } catch (const Error& e) {
    rethrow(e, address, 4 * count);
  }
}

void MemAp::writeBytes(uint32_t address, const uint8_t* bytes, size_t length) {
  checkRange(address, length);
  if (length == 0) return;
  syncCaches();
  // Bytes and halfwords at unaligned ends, words in between; each access
  // carries its bytes in their lanes (address mod 4) of DRW.
  std::vector<Access> runs;
  splitExact(address, length, runs);
  size_t accesses = 0;
  for (const Access& run : runs) accesses += run.count;
  std::vector<uint32_t> lanes;
  lanes.reserve(accesses);
  for (const Access& run : runs) {
    for (size_t k = 0; k < run.count; ++k) {
      const uint32_t a = run.address + uint32_t(k * run.size);
      uint32_t v = 0;
      for (uint32_t j = 0; j < run.size; ++j) v |= uint32_t(bytes[a - address + j]) << (8 * ((a & 3) + j));
      lanes.push_back(v);
    }
  }
  Batch batch;
  size_t next = 0;
  for (const Access& run : runs) {
    addRun(batch, run, lanes.data() + next);
    next += run.count;
  }
  try {
    dp_.run(batch);
  } catch (const Error& e) {
    rethrow(e, address, length);
  }
}

void MemAp::writeHalfword(uint32_t address, uint16_t value) {
  if (address & 1) throw Error(ErrorKind::Other, "Halfword write to an unaligned address");
  checkRange(address, 2);
  syncCaches();
  // The halfword travels in its byte lanes (address mod 4) of DRW.
  const uint32_t lane = uint32_t(value) << (8 * (address & 2));
  Batch batch;
  addRun(batch, {address, 2, 1}, &lane);
  try {
    dp_.run(batch);
  } catch (const Error& e) {
    rethrow(e, address, 2);
  }
}

std::vector<std::vector<uint8_t>> MemAp::readList(const std::vector<ReadItem>& items, uint32_t maxGap) {
  std::vector<std::vector<uint8_t>> results(items.size());
  struct Range {
    uint64_t start, end;
  };
  std::vector<size_t> order;
  uint64_t total = 0, lowest = UINT64_MAX, highest = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    checkRange(items[i].address, items[i].size);
    total += items[i].size;
    if (total > kMaxTransferBytes) throw Error(ErrorKind::Other, "Memory access too long");
    if (items[i].size == 0) continue;
    order.push_back(i);
    lowest = std::min<uint64_t>(lowest, items[i].address);
    highest = std::max<uint64_t>(highest, uint64_t(items[i].address) + items[i].size);
  }
  if (order.empty()) return results;
  syncCaches();

  auto wordStart = [&](size_t i) { return uint64_t(items[i].address) & ~uint64_t(3); };
  auto wordEnd = [&](size_t i) { return (uint64_t(items[i].address) + items[i].size + 3) & ~uint64_t(3); };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return wordStart(a) < wordStart(b); });

  std::vector<Range> ranges;
  std::vector<size_t> rangeOf(items.size());
  for (size_t i : order) {
    if (ranges.empty() || wordStart(i) > ranges.back().end + maxGap) {
      ranges.push_back({wordStart(i), wordEnd(i)});
    } else {
      ranges.back().end = std::max(ranges.back().end, wordEnd(i));
    }
    rangeOf[i] = ranges.size() - 1;
  }
  // Merged gaps can make the read larger than the items themselves.
  uint64_t words = 0;
  for (const Range& r : ranges) words += (r.end - r.start) / 4;
  if (words * 4 > kMaxTransferBytes) throw Error(ErrorKind::Other, "Memory access too long");

  Batch batch;
  std::vector<size_t> firstValue(ranges.size());
  size_t valueIndex = 0;
  for (size_t r = 0; r < ranges.size(); ++r) {
    firstValue[r] = valueIndex;
    std::vector<Access> runs;
    splitWords(uint32_t(ranges[r].start), size_t((ranges[r].end - ranges[r].start) / 4), runs);
    for (const Access& run : runs) addRun(batch, run, nullptr);
    valueIndex += size_t((ranges[r].end - ranges[r].start) / 4);
  }
  std::vector<uint32_t> values;
  try {
    values = dp_.run(batch);
  } catch (const Error& e) {
    rethrow(e, uint32_t(lowest), size_t(highest - lowest));
  }
  if (values.size() != valueIndex) throw Error(ErrorKind::Other, "Memory read returned too few values");

  for (size_t i : order) {
    const Range& r = ranges[rangeOf[i]];
    results[i].resize(items[i].size);
    for (uint32_t j = 0; j < items[i].size; ++j) {
      const uint64_t offset = uint64_t(items[i].address) + j - r.start;
      results[i][j] = uint8_t(values[firstValue[rangeOf[i]] + offset / 4] >> (8 * (offset & 3)));
    }
  }
  return results;
}

}  // namespace tarnvel::dap
