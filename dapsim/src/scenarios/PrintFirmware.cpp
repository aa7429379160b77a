/*
 * Emulates target firmware that writes text into a ring-buffer control block in target memory for
 * a host to read. install lays out the block once, writing the id last. print and fill then append
 * text through write, which reads the host's read offset and advances the write offset. With
 * WhenFull::Wait a message goes in pieces as space frees; with WhenFull::Drop it goes in whole or
 * is counted as dropped. Every bus access happens under bus.lock().
 */
#include "PrintFirmware.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnvel::dapsim {

namespace {

void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t w) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(w >> (8 * i));
}

bool readWord(Bus& bus, uint32_t address, uint32_t* w) {
  uint8_t le[4];
  if (!bus.read(address, le, 4)) return false;
  *w = uint32_t(le[0]) | uint32_t(le[1]) << 8 | uint32_t(le[2]) << 16 | uint32_t(le[3]) << 24;
  return true;
}

bool writeWord(Bus& bus, uint32_t address, uint32_t w) {
  const uint8_t le[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
  return bus.write(address, le, 4);
}

// Accepts any strtoull base; rejects empty text, trailing characters, a minus sign and overflow
// reported through errno.
bool parseNumber(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || text[0] == '-') return false;
  *out = v;
  return true;
}

}  // namespace

// Parses comma-separated key=value items and skips empty ones. The first unknown key or bad value
// sets error and returns the options parsed so far. block must leave 0x1000 bytes below 4 GiB, and
// size must be 16 bytes to 16 MiB.
PrintFirmware::Options PrintFirmware::parseOptions(const std::string& args, std::string* error) {
  Options options;
  size_t pos = 0;
  while (pos < args.size()) {
    size_t comma = args.find(',', pos);
    if (comma == std::string::npos) comma = args.size();
    const std::string item = args.substr(pos, comma - pos);
    pos = comma + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    uint64_t n = 0;
    if (key == "full" && (value == "wait" || value == "drop")) {
      options.whenFull = value == "wait" ? WhenFull::Wait : WhenFull::Drop;
    } else if (key == "block" && parseNumber(value, &n) && n <= 0xFFFFFFFFull - 0x1000) {
      options.block = uint32_t(n);
    } else if (key == "size" && parseNumber(value, &n) && n >= 16 && n <= (16u << 20)) {
      options.upSize = uint32_t(n);
    } else if (key == "period_us" && parseNumber(value, &n) && n <= 10'000'000) {
      options.periodMicros = uint32_t(n);
    } else if ((key == "seed" || key == "terminals") && parseNumber(value, &n)) {
      // read by the scenario that makes the source
    } else {
      if (error) *error = "bad print firmware option: " + item;
      return options;
    }
  }
  return options;
}

PrintFirmware::PrintFirmware(std::unique_ptr<PrintSource> source, Options options)
    : source_(std::move(source)), options_(options) {}

bool PrintFirmware::install(Bus& bus) {
  const uint32_t b = options_.block;
  // After the header come the up ring of upSize bytes and three 16-byte rings, so areas covers
  // upSize + 48 bytes from up0.
  const uint32_t up0 = b + kDataOffset, up1 = up0 + options_.upSize, down0 = up1 + 16, down1 = down0 + 16;
  const uint32_t nameTerminal = b + 120, nameAux = b + 129;
  std::vector<uint8_t> block(kDataOffset, 0);
  // Two words of 2 at offsets 16 and 20, followed by four 24-byte descriptors from kUp0, each
  // holding a name address, a buffer address and a size.
  putWord(block, 16, 2);
  putWord(block, 20, 2);
  const uint32_t rings[4][3] = {{nameTerminal, up0, options_.upSize},
                                {nameAux, up1, 16},
                                {nameTerminal, down0, 16},
                                {nameAux, down1, 16}};
  for (int i = 0; i < 4; ++i) {
    putWord(block, kUp0 + 24 * i, rings[i][0]);
    putWord(block, kUp0 + 24 * i + 4, rings[i][1]);
    putWord(block, kUp0 + 24 * i + 8, rings[i][2]);
  }
  // The 13 bytes include both terminators, so "Aux" starts 9 bytes in, at b + 129.
  std::memcpy(block.data() + 120, "Terminal\0Aux", 13);
  const std::vector<uint8_t> areas(options_.upSize + 48, 0);

  std::lock_guard<std::mutex> lock(bus.lock());
  // The id goes in last, so a host never finds a half-written block.
  char id[16] = "OMBRIX Print";
  return bus.write(b + 16, block.data() + 16, block.size() - 16) &&
         bus.write(up0, areas.data(), areas.size()) &&
         bus.write(b, reinterpret_cast<const uint8_t*>(id), sizeof id);
}

size_t PrintFirmware::write(Bus& bus, const char* bytes, size_t length) {
  const uint32_t size = options_.upSize;
  const uint32_t desc = descriptorAddress();
  std::lock_guard<std::mutex> lock(bus.lock());
  uint32_t wr = 0, rd = 0;
  if (!readWord(bus, desc + kWrOff, &wr) || !readWord(bus, desc + kRdOff, &rd)) return 0;
  if (wr >= size || rd >= size) return 0;  // a host wrote nonsense: print nothing
  // One byte stays free, so a full ring is never mistaken for an empty one.
  const uint32_t space = rd > wr ? rd - wr - 1 : size - 1 - wr + rd;
  const uint32_t n = uint32_t(std::min<size_t>(space, length));
  if (n == 0) return 0;
  // Worked case with size 16, wr 14 and rd 3: space is 16-1-14+3 = 4, so 2 bytes go to offsets 14
  // and 15, 2 go to offset 0, and WrOff becomes 2.
  const uint32_t first = std::min(n, size - wr);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  if (!bus.write(dataAddress() + wr, p, first)) return 0;
  if (n > first && !bus.write(dataAddress(), p + first, n - first)) return 0;
  // WrOff is written only after the data, so a host that follows it never reaches bytes not yet
  // written.
  if (!writeWord(bus, desc + kWrOff, (wr + n) % size)) return 0;
  printedBytes_ += n;
  return n;
}

// Returns false when a Drop message does not fit or the offsets cannot be read, or when stop is
// set while a Wait message waits on a full ring; in that last case part of the message may already
// be in the ring.
bool PrintFirmware::print(Bus& bus, const std::string& message, const std::atomic<bool>& stop) {
  if (options_.whenFull == WhenFull::Drop) {
    // Only this firmware moves WrOff and the host only frees space, so a
    // message that fits now still fits when it is written.
    uint32_t wr = 0, rd = 0;
    {
      std::lock_guard<std::mutex> lock(bus.lock());
      if (!readWord(bus, descriptorAddress() + kWrOff, &wr) ||
          !readWord(bus, descriptorAddress() + kRdOff, &rd)) {
        return false;
      }
    }
    const uint32_t size = options_.upSize;
    // Offsets out of range count as no space, so the message is dropped.
    const uint64_t space = (wr >= size || rd >= size) ? 0 : rd > wr ? rd - wr - 1 : size - 1 - wr + rd;
    if (space < message.size()) {
      ++droppedMessages_;
      return false;
    }
    return write(bus, message.data(), message.size()) == message.size();
  }
  size_t done = 0;
  while (done < message.size()) {
    const size_t n = write(bus, message.data() + done, message.size() - done);
    done += n;
    if (n == 0) {
      if (stop.load()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  return true;
}

// Tops up the ring without waiting, since kStop is always set. In Drop mode it prints whole
// messages until one does not fit, and that one is discarded and counted; in Wait mode the
// unwritten tail stays in pending_ for the next call.
void PrintFirmware::fill(Bus& bus) {
  static const std::atomic<bool> kStop{true};
  for (;;) {
    if (pending_.empty()) pending_ = source_->next();
    if (options_.whenFull == WhenFull::Drop) {
      const bool printed = print(bus, pending_, kStop);
      pending_.clear();
      if (!printed) return;
      continue;
    }
    const size_t n = write(bus, pending_.data(), pending_.size());
    pending_.erase(0, n);
    if (!pending_.empty()) return;
  }
}

void PrintFirmware::run(Bus& bus, const std::atomic<bool>& stop) {
  // Nothing is printed if install fails; periodMicros 0 means messages follow each other with no
  // pause.
  if (!install(bus)) return;
  while (!stop.load()) {
    print(bus, source_->next(), stop);
    if (options_.periodMicros) std::this_thread::sleep_for(std::chrono::microseconds(options_.periodMicros));
  }
}

}  // namespace tarnvel::dapsim
