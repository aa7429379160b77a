/*
 * Reads and writes target memory through a MEM-AP. Each access is split into runs of one transfer
 * size that stay within a 1 KiB auto-increment span, and addRun() turns each run into CSW, TAR and
 * DRW accesses in a Batch. CSW and TAR writes are skipped when the cached values already cover
 * them. Those caches are cleared whenever the DebugPort's generation changes, which is why each
 * public call runs syncCaches() before building a batch. readList() and readListRepeated() merge
 * scattered items into word ranges read in one batch, either once or as repeated sweeps.
 */
#include "dap/MemAp.h"

#include <algorithm>
#include <numeric>

namespace tarnvel::dap {
namespace {

constexpr uint32_t kAutoIncrementSpan = 0x400;

uint32_t sizeCode(uint32_t size) {
  // Any size other than 1 or 2 maps to the 32-bit code.
  return size == 1 ? apreg::kCswSize8 : size == 2 ? apreg::kCswSize16 : apreg::kCswSize32;
}

}  // namespace

MemAp::MemAp(DebugPort& dp, uint8_t apsel) : dp_(dp), apsel_(apsel) {}

void MemAp::init() {
  syncCaches();
  idr_ = dp_.readAP(apAddress(apsel_, apreg::kIdr));
  if (idr_ == 0) throw Error(ErrorKind::Other, "No access port at index " + std::to_string(apsel_));
  // IDR bits 16:13 hold the AP class, and class 8 is a MEM-AP. A zero IDR means there is no AP at
  // that index.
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
  // The sum is done in 64 bits so that an access ending exactly at the top passes. For example,
  // 0xFFFFFFFC with length 4 ends at 2^32 and is accepted.
  if (uint64_t(address) + length > (uint64_t(1) << 32)) {
    throw Error(ErrorKind::Other, "Memory access beyond the end of the address space");
  }
}

void MemAp::splitWords(uint32_t address, size_t words, std::vector<Access>& out) {
  while (words > 0) {
    // room is the number of words left before the next 1 KiB boundary. For example, at address
    // 0x3F8 it is (0x400-0x3F8)/4 = 2, so 5 words split into runs of 2 and 3.
    const size_t room = (kAutoIncrementSpan - (address & (kAutoIncrementSpan - 1))) / 4;
    const size_t n = std::min(words, room);
    out.push_back({address, 4, n});
    address += uint32_t(4 * n);
    words -= n;
  }
}

void MemAp::splitExact(uint32_t address, size_t length, std::vector<Access>& out) {
  while (length > 0) {
    // Aligned stretches go as words and the rest as halfwords or bytes. For example, address
    // 0x1001 with length 8 gives a byte at 0x1001, a halfword at 0x1002, one word at 0x1004 and a
    // byte at 0x1008.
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
  // CSW is written only when the transfer size differs from the cached value.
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
  // TAR stays cached only if the run ends inside its 1 KiB block. For example, two words from
  // 0x3F8 end at 0x400, which leaves the block, so TAR is forgotten.
  if (end < (uint64_t(1) << 32) && ((run.address ^ uint32_t(end)) & ~(kAutoIncrementSpan - 1)) == 0) {
    tar_ = uint32_t(end);
  } else {
    tar_.reset();
  }
}

void MemAp::rethrow(const Error& error, uint32_t address, size_t length) {
  // done is capped at length. A Fault is reported over the whole requested range, while other
  // kinds keep the address and length they already carry.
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
      // Byte j of an access at address a sits in bits 8*((a&3)+j) of its value. For example, a
      // halfword at 0x1002 comes from bits 16 to 31.
      for (uint32_t j = 0; j < run.size; ++j) out[a - address + j] = uint8_t(v >> (8 * ((a & 3) + j)));
    }
  }
}

void MemAp::writeWords(uint32_t address, const uint32_t* words, size_t count) {
  if (address & 3) throw Error(ErrorKind::Other, "Word write to an unaligned address");
  // The count is checked before 4*count is formed, so the product cannot wrap.
  if (count > kMaxTransferBytes / 4) throw Error(ErrorKind::Other, "Memory access too long");
  checkRange(address, 4 * count);
  if (count == 0) return;
  syncCaches();
  std::vector<Access> runs;
  splitWords(address, count, runs);
  Batch batch;
  // Each run's values start at its distance from the start address, counted in words.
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

struct MemAp::ListPlan {
  struct Range {
    uint64_t start, end;
  };
  const std::vector<ReadItem>* items = nullptr;
  std::vector<size_t> order;       // the items of non-zero size, by address
  std::vector<Range> ranges;       // whole words, read one after another
  std::vector<size_t> rangeOf;     // per item
  std::vector<size_t> firstValue;  // per range: index of its first word
  std::vector<size_t> offsetOf;    // per item: where its bytes start in a sweep's bytes
  size_t values = 0;
  size_t bytes = 0;
  // lowest and highest bound all non-empty items, so errors can report a single span.
  uint64_t lowest = UINT64_MAX, highest = 0;
};

MemAp::ListPlan MemAp::planList(const std::vector<ReadItem>& items, uint32_t maxGap) {
  ListPlan plan;
  plan.items = &items;
  plan.offsetOf.resize(items.size());
  uint64_t total = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    checkRange(items[i].address, items[i].size);
    // Offsets follow the caller's item order, including zero-size items, so each item's bytes sit
    // at a fixed place in one buffer.
    plan.offsetOf[i] = size_t(total);
    total += items[i].size;
    // The total is checked after each addition, so it cannot grow far past the limit.
    if (total > kMaxTransferBytes) throw Error(ErrorKind::Other, "Memory access too long");
    if (items[i].size == 0) continue;
    plan.order.push_back(i);
    plan.lowest = std::min<uint64_t>(plan.lowest, items[i].address);
    plan.highest = std::max<uint64_t>(plan.highest, uint64_t(items[i].address) + items[i].size);
  }
  plan.bytes = size_t(total);

  auto wordStart = [&](size_t i) { return uint64_t(items[i].address) & ~uint64_t(3); };
  // Items widen to whole words. For example, address 0x1003 with size 2 covers the words from
  // 0x1000 up to 0x1008.
  auto wordEnd = [&](size_t i) { return (uint64_t(items[i].address) + items[i].size + 3) & ~uint64_t(3); };
  std::sort(plan.order.begin(), plan.order.end(), [&](size_t a, size_t b) { return wordStart(a) < wordStart(b); });

  plan.rangeOf.resize(items.size());
  for (size_t i : plan.order) {
    // An item starting more than maxGap bytes past the current range's end opens a new range;
    // otherwise the range grows and the gap is read too. With maxGap 0, items in touching words
    // still merge.
    if (plan.ranges.empty() || wordStart(i) > plan.ranges.back().end + maxGap) {
      plan.ranges.push_back({wordStart(i), wordEnd(i)});
    } else {
      plan.ranges.back().end = std::max(plan.ranges.back().end, wordEnd(i));
    }
    plan.rangeOf[i] = plan.ranges.size() - 1;
  }
  // Merged gaps can make the read larger than the items themselves.
  plan.firstValue.resize(plan.ranges.size());
  for (size_t r = 0; r < plan.ranges.size(); ++r) {
    plan.firstValue[r] = plan.values;
    plan.values += size_t((plan.ranges[r].end - plan.ranges[r].start) / 4);
  }
  // This is checked after merging, because the gap words read also count.
  if (uint64_t(plan.values) * 4 > kMaxTransferBytes) throw Error(ErrorKind::Other, "Memory access too long");
  return plan;
}

Batch MemAp::listBatch(const ListPlan& plan) {
  Batch batch;
  for (const ListPlan::Range& range : plan.ranges) {
    std::vector<Access> runs;
    splitWords(uint32_t(range.start), size_t((range.end - range.start) / 4), runs);
    for (const Access& run : runs) addRun(batch, run, nullptr);
  }
  return batch;
}

void MemAp::listBytes(const ListPlan& plan, const std::vector<uint32_t>& values, uint8_t* out) const {
  const std::vector<ReadItem>& items = *plan.items;
  for (size_t i : plan.order) {
    const size_t r = plan.rangeOf[i];
    const uint64_t base = uint64_t(items[i].address) - plan.ranges[r].start;
    uint8_t* dst = out + plan.offsetOf[i];
    for (uint32_t j = 0; j < items[i].size; ++j) {
      const uint64_t offset = base + j;
      // offset is the byte position within the range. For example, an item at 0x1006 in a range
      // from 0x1000 takes byte 6, which is bits 16 to 23 of the range's value 1.
      dst[j] = uint8_t(values[plan.firstValue[r] + offset / 4] >> (8 * (offset & 3)));
    }
  }
}

std::vector<std::vector<uint8_t>> MemAp::readList(const std::vector<ReadItem>& items, uint32_t maxGap) {
  std::vector<std::vector<uint8_t>> results(items.size());
  const ListPlan plan = planList(items, maxGap);
  // When every item is empty, no access happens and each result stays empty.
  if (plan.order.empty()) return results;
  syncCaches();
  const Batch batch = listBatch(plan);
  std::vector<uint32_t> values;
  try {
    values = dp_.run(batch);
  } catch (const Error& e) {
    // Errors report the span from the lowest item byte to the highest.
    rethrow(e, uint32_t(plan.lowest), size_t(plan.highest - plan.lowest));
  }
  if (values.size() != plan.values) throw Error(ErrorKind::Other, "Memory read returned too few values");

  std::vector<uint8_t> bytes(plan.bytes);
  listBytes(plan, values, bytes.data());
  for (size_t i = 0; i < items.size(); ++i) {
    results[i].assign(bytes.begin() + ptrdiff_t(plan.offsetOf[i]),
                      bytes.begin() + ptrdiff_t(plan.offsetOf[i] + items[i].size));
  }
  return results;
}

size_t MemAp::readListRepeated(const std::vector<ReadItem>& items, ListSweeps& sweeps, uint32_t maxGap) {
  const ListPlan plan = planList(items, maxGap);
  if (plan.order.empty()) throw Error(ErrorKind::Other, "Nothing to read");
  syncCaches();
  // The first sweep sets what the caches lack; every later one starts from
  // the caches a sweep leaves (TAR where the last range ended).
  const Batch first = listBatch(plan);
  // Both batches come from the same plan but differ, because addRun() updates csw_ and tar_ while
  // the first one is built. The second therefore starts from the state the first leaves.
  const Batch steady = listBatch(plan);

  // Converts each delivered run's words into the items' bytes, in one buffer reused across sweeps,
  // and passes that buffer to the ListSweeps callback.
  struct Adapter : Repeats {
    Adapter(MemAp& ap, const ListPlan& plan, ListSweeps& sweeps) : ap(ap), plan(plan), sweeps(sweeps), bytes(plan.bytes) {}
    bool more() override { return sweeps.more(); }
    // DebugPort::repeat() delivers a run only with all its read values.
    void done(const std::vector<uint32_t>& values) override {
      ap.listBytes(plan, values, bytes.data());
      sweeps.done(bytes.data(), bytes.size());
    }
    MemAp& ap;
    const ListPlan& plan;
    ListSweeps& sweeps;
    std::vector<uint8_t> bytes;
  } adapter(*this, plan, sweeps);

  try {
    // Returns how many sweeps were fully delivered. rethrow() always throws, so the catch never
    // falls through.
    return dp_.repeat(first, steady, adapter);
  } catch (const Error& e) {
    rethrow(e, uint32_t(plan.lowest), size_t(plan.highest - plan.lowest));
  }
}

}  // namespace tarnvel::dap
