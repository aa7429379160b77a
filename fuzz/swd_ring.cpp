// Fuzz harness of the up-buffer descriptor check and drain. The input is the
// target's RAM from 0x20000000, the first four bytes giving the descriptor's
// offset in it. A drain either throws (a corrupt descriptor, a read outside
// the RAM) or returns what lies between the read and write offsets, never more
// than one pass's bound, and writes the read offset back only inside the RAM.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Driver.h"
#include "dap/TargetMemory.h"
#include "swd/PrintControlBlock.h"
#include "swd/ReceiveLoop.h"

using namespace tarnvel;

namespace {

constexpr uint32_t kBase = 0x20000000;

class Ram : public dap::TargetMemory {
 public:
  explicit Ram(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void read(uint32_t address, uint8_t* out, size_t length) override {
    std::memcpy(out, at(address, length), length);
  }
  void writeWords(uint32_t address, const uint32_t* words, size_t count) override {
    if (address % 4) std::abort();
    std::memcpy(at(address, count * 4), words, count * 4);
  }
  void writeBytes(uint32_t address, const uint8_t* bytes, size_t length) override {
    std::memcpy(at(address, length), bytes, length);
  }

 private:
  uint8_t* at(uint32_t address, size_t length) {
    if (address < kBase || address - kBase > bytes_.size() || length > bytes_.size() - (address - kBase))
      throw dap::Error(dap::ErrorKind::Fault, "outside the RAM", address, static_cast<uint32_t>(length));
    return bytes_.data() + (address - kBase);
  }
  std::vector<uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t offset = 0;
  std::memcpy(&offset, data, 4);
  Ram ram(std::vector<uint8_t>(data + 4, data + size));
  const uint32_t descriptor = kBase + (size > 4 ? offset % static_cast<uint32_t>(size - 4) : 0);
  try {
    const std::string got = swd::drainUpBuffer(ram, descriptor);
    if (got.size() > swd::kMaxPassBytes) std::abort();
  } catch (const swd::CorruptDescriptor&) {
  } catch (const dap::Error&) {
  }
  return 0;
}

#ifndef TARNVEL_LIBFUZZER
int main(int argc, char** argv) {
  // A descriptor at offset 0 over a 16-byte data area at 0x20000020 holding "hello" (WrOff 5).
  std::vector<uint8_t> seed(4 + 0x30, 0);
  const uint32_t fields[] = {0, kBase + 0x20, 16, 5, 0, 0};
  std::memcpy(seed.data() + 4, fields, sizeof fields);
  std::memcpy(seed.data() + 4 + 0x20, "hello", 5);
  return tarnvel::fuzz::drive(argc, argv, {seed}, 4096);
}
#endif
