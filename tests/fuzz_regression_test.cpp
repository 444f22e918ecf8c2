// SPDX-License-Identifier: Apache-2.0
// Replays every input that once made a fuzz target fail, through the same entry the fuzzer uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/fuzz_entries.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

using Entry = const char* (*)(const uint8_t*, size_t);

TEST(FuzzRegressions, EveryKeptInputPassesItsTarget) {
  const struct {
    const char* target;
    Entry entry;
  } targets[] = {{"decode_fuzzer", fuzz::decodeOne},
                 {"encode_fuzzer", fuzz::loadAndEncodeOne},
                 {"command_line_fuzzer", fuzz::parseOne}};
  const fs::path root = fs::path(TAV_TEST_DATA_DIR) / "fuzz-regressions";
  int replayed = 0;
  for (const auto& target : targets) {
    const fs::path folder = root / target.target;
    // A target with no kept inputs yet has no folder, which is not a failure; the count checked at
    // the end covers the case where nothing is found at all.
    if (!fs::is_directory(folder)) continue;
    for (const auto& file : fs::directory_iterator(folder)) {
      SCOPED_TRACE(file.path().string());
      const std::vector<uint8_t> input = testing::readBytes(file.path().string());
      const char* broken = target.entry(input.data(), input.size());
      // An entry returns null when the input passes and otherwise a text saying what broke, which
      // is then printed.
      EXPECT_EQ(broken, nullptr) << broken;
      ++replayed;
    }
  }
  // Without this a wrong data path would skip every folder, and the test would pass having
  // replayed nothing.
  EXPECT_GT(replayed, 0) << "no regression inputs under " << root;
}

}  // namespace
}  // namespace tav
