// Fuzz harness for everything that parses probe responses: the command
// decoders, the network header, and the debug-port / MEM-AP layers running on
// responses taken from the input. Whatever a probe sends, the library either
// returns correct-sized results or throws dap::Error; it never reads past a
// buffer or allocates without bound.
//
// In the fuzz build it is a libFuzzer target; otherwise main() below runs a
// fixed corpus and a stream of random inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "../tests/FakeTransport.h"
#include "dap/CortexM.h"
#include "dap/Framing.h"

using namespace tarnvel;

namespace {

using tarnvel::dap::Bytes;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool empty() const { return pos >= size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  Bytes take(size_t n) {
    n = std::min(n, size - std::min(pos, size));
    Bytes b(data + pos, data + pos + n);
    pos += n;
    return b;
  }
};

void decodeAll(const Bytes& r) {
  namespace cmd = tarnvel::dap::cmd;
  auto guard = [](auto&& f) {
    try {
      f();
    } catch (const dap::Error&) {
    }
  };
  cmd::Transfer t;
  t.ops = {{cmd::kAPnDP | 0x04, 1},
           {cmd::kAPnDP | cmd::kRnW | 0x0C},
           {cmd::kRnW},
           {cmd::kAPnDP | cmd::kRnW | 0x0C}};
  guard([&] {
    const auto result = t.decode(r);
    if (result.data.size() > 3) std::abort();
  });
  cmd::TransferBlock br{0, 5, cmd::kAPnDP | cmd::kRnW | 0x0C, {}};
  guard([&] {
    if (br.decode(r).data.size() > 5) std::abort();
  });
  cmd::TransferBlock bw{0, 2, cmd::kAPnDP | 0x0C, {1, 2}};
  guard([&] { bw.decode(r); });
  guard([&] { cmd::Info::decodeString(r); });
  guard([&] { cmd::Info::decodeNumber(r, 64); });
  guard([&] { cmd::Connect::decode(r); });
  guard([&] { cmd::ResetTarget::decode(r); });
  guard([&] { cmd::SwjPins::decode(r); });
  guard([&] { cmd::SwjClock::decode(r); });
  dap::framing::parseTcpHeader(r.data(), r.size());
}

// Responses for a whole memory session: either raw chunks of the input, or a
// healthy probe's answers with input-driven corruption (deeper paths).
Bytes nextResponse(Input& in, bool mutate, tarnvel::dap::test::HealthyProbe& healthy, const Bytes& request) {
  if (in.empty()) throw dap::Error(dap::ErrorKind::Transport, "fuzz: input exhausted");
  if (!mutate) return in.take(in.byte());
  Bytes r = healthy(request);
  const uint8_t edit = in.byte();
  switch (edit & 3) {
    case 0:
      break;
    case 1:
      if (!r.empty()) r[in.byte() % r.size()] = in.byte();
      break;
    case 2:
      r.resize(in.byte() % (r.size() + 1));
      break;
    case 3: {
      const Bytes extra = in.take(in.byte() % 16);
      r.insert(r.end(), extra.begin(), extra.end());
      break;
    }
  }
  return r;
}

void runSession(Input& in) {
  const bool mutate = in.byte() & 1;
  tarnvel::dap::test::HealthyProbe healthy{64, uint8_t(1 + in.byte() % 4)};
  auto transport = std::make_unique<tarnvel::dap::test::FakeTransport>(
      [&](const Bytes& request) { return nextResponse(in, mutate, healthy, request); });
  dap::DapLink link(std::move(transport));
  link.transport().open();
  dap::DebugPort dp(link);
  dap::MemAp ap(dp, 0);
  for (int step = 0; step < 8 && !in.empty(); ++step) {
    try {
      const uint8_t op = in.byte();
      const uint32_t address = 0x20000000 + (uint32_t(in.byte()) << 4) + (op >> 5);
      switch (op & 7) {
        case 0:
          dp.init();
          break;
        case 1:
          dp.powerUp();
          break;
        case 2:
          ap.init();
          break;
        case 3: {
          std::vector<uint8_t> out(1 + in.byte() * 9);
          ap.read(address, out.data(), out.size());
          break;
        }
        case 4: {
          const auto lists = ap.readList({{address, 4}, {address + 100, 3}, {address + 2, 1}}, in.byte());
          if (lists.size() != 3 || lists[0].size() != 4 || lists[1].size() != 3 || lists[2].size() != 1)
            std::abort();
          break;
        }
        case 5: {
          const uint32_t words[20] = {};
          ap.writeWords(address & ~3u, words, 1 + in.byte() % 20);
          break;
        }
        default: {
          const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
          ap.writeBytes(address, bytes, 1 + in.byte() % 9);
          break;
        }
      }
    } catch (const dap::Error&) {
      // Every failure is an error with a text, never a crash.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeAll(Bytes(data, data + size));
  Input in{data, size};
  runSession(in);
  return 0;
}

#ifndef TARNVEL_LIBFUZZER
int main(int argc, char** argv) {
  const std::vector<Bytes> corpus = {
      {},
      {0x05, 0x04, 0x01, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0},
      {0x05, 0xFF, 0x01},
      {0x05, 0x02, 0x04},
      {0x06, 0x05, 0x00, 0x01, 1, 2, 3, 4},
      {0x06, 0xFF, 0xFF, 0x01},
      {0x00, 0xFF, 'x'},
      {0xFF},
      {'D', 'A', 'P', 0, 0xFF, 0xFF, 2, 0},
      {0x01, 0x00, 0x00, 0x05, 0x01, 0x07},
      {0x00, 0x02, 0x03, 0x03, 0x04, 0x05, 0x02, 0x01, 0x00, 0x00},
  };
  for (const Bytes& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());
  const long runs = argc > 1 ? std::atol(argv[1]) : 20000;
  std::mt19937 random(12345);
  for (long i = 0; i < runs; ++i) {
    Bytes input(random() % 512);
    for (uint8_t& b : input) b = uint8_t(random());
    // Half the inputs ask for the healthy-probe mutation mode.
    if (!input.empty()) input[0] = uint8_t((input[0] & ~1) | (i & 1));
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu corpus inputs and %ld random inputs parsed\n", corpus.size(), runs);
  return 0;
}
#endif
