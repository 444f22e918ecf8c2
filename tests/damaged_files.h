// SPDX-License-Identifier: Apache-2.0
// Test helper: damaged copies of a sound codec file, cut short or with bytes of its streams
// flipped, the same sequence for the same seed.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace tav::testing {

// `count` copies: every third cut at a random length past the header, the others with one to
// four bytes flipped past the 54-byte image header, so that the streams themselves break.
inline std::vector<std::vector<uint8_t>> damagedCopies(const std::vector<uint8_t>& sound,
                                                       int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<uint8_t>> copies;
  for (int trial = 0; trial < count; ++trial) {
    std::vector<uint8_t> damaged = sound;
    if (trial % 3 == 0) {
      damaged.resize(60 + random() % (sound.size() - 60));
    } else {
      for (int flips = 1 + trial % 4; flips > 0; --flips)
        damaged[60 + random() % (damaged.size() - 60)] ^= static_cast<uint8_t>(1 + random() % 255);
    }
    copies.push_back(std::move(damaged));
  }
  return copies;
}

}  // namespace tav::testing
