// The main() of a fuzz harness outside the fuzz build: the harness's seeds,
// then `runs` random inputs of up to `maxLen` bytes from a fixed seed, so a
// short run is a repeatable test. `harness [RUNS]`.
#pragma once

#ifndef TARNVEL_LIBFUZZER
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tarnvel::fuzz {

inline int drive(int argc, char** argv, const std::vector<std::vector<uint8_t>>& seeds, size_t maxLen) {
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  const long runs = argc > 1 ? std::atol(argv[1]) : 20000;
  std::mt19937 random(20261214);
  for (long i = 0; i < runs; ++i) {
    // Mostly mutated seeds, some pure noise.
    std::vector<uint8_t> input;
    if (!seeds.empty() && i % 4 != 0) input = seeds[random() % seeds.size()];
    const size_t edits = 1 + random() % 8;
    for (size_t e = 0; e < edits; ++e) {
      if (input.empty() || random() % 3 == 0)
        input.insert(input.begin() + static_cast<long>(input.empty() ? 0 : random() % input.size()),
                     static_cast<uint8_t>(random()));
      else
        input[random() % input.size()] = static_cast<uint8_t>(random());
    }
    if (input.size() > maxLen) input.resize(maxLen);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu seeds and %ld random inputs, no fault\n", seeds.size(), runs);
  return 0;
}

}  // namespace tarnvel::fuzz
#endif
