// SPDX-License-Identifier: Apache-2.0
// Bounded memory: a tiny codec file claiming a huge picture is refused before the picture is
// allocated, checked under an allocation limit the run would break otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bitstream/codec_file.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

using testing::kBanner;

// 100 bytes in all: header, counts, a stream header and 35 bytes of range-coded stream.
std::vector<uint8_t> hostileFile(int channels, bool subsampled, uint8_t fill, uint32_t seed) {
  std::vector<uint8_t> range(35, fill);
  if (seed != 0) {
    std::mt19937 random(seed);
    for (uint8_t& byte : range) byte = static_cast<uint8_t>(random());
  }
  // Quality 200; with four channels the alpha bit; the subsampling field; matrix 0.
  uint32_t bits = 200;
  int at = 12;
  if (channels == 4) bits |= 1u << at++;
  if (subsampled) bits |= 1u << at;
  const std::vector<uint8_t> raw = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                    static_cast<uint8_t>(bits >> 16)};
  return serializeCodecFile(ImageHeader::make(16384, 16384, channels), range, raw);
}

TEST(MemoryBound, AHundredByteFileClaimingAGigabyteIsRefusedWithoutAllocatingIt) {
  const testing::TempDir temp("tav-memory");
  ASSERT_TRUE(temp.made());
  const fs::path& dir = temp.path();

  test::ProcessOptions options;
  options.timeoutSeconds = 60;
  std::string program = TAV_BINARY;
  std::vector<std::string> prefix;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory rules out an address-space limit; its own allocation cap
  // ends the run with a report instead.
  options.environment["ASAN_OPTIONS"] = "detect_leaks=1:max_allocation_size_mb=64";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory rules out an address-space limit";
#else
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
  program = "/usr/bin/prlimit";
  prefix = {"--as=" + std::to_string(256 << 20), TAV_BINARY};
  options.environment["OMP_NUM_THREADS"] = "1";
#endif

  struct Case {
    int channels;
    bool subsampled;
    uint8_t fill;
    uint32_t seed;
  };
  const Case cases[] = {{4, false, 0x00, 0}, {4, false, 0xFF, 0}, {3, false, 0, 7},
                        {4, true, 0x00, 0},  {3, true, 0x55, 0},  {4, true, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, 4:2:0 " << c.subsampled
                                      << ", fill " << int{c.fill} << ", seed " << c.seed);
    const std::vector<uint8_t> file = hostileFile(c.channels, c.subsampled, c.fill, c.seed);
    ASSERT_EQ(file.size(), 100u);
    const std::string input = (dir / "hostile.tav").string();
    testing::writeBytes(input, file);
    std::vector<std::string> arguments = prefix;
    arguments.insert(arguments.end(), {"d", input, (dir / "out.bmp").string()});
    const test::ProcessResult result = test::runProcess(program, arguments, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError.rfind(kBanner + "Error: damaged TAV file: ", 0), 0u)
        << result.standardError;
    EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 3);
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));
  }
}

}  // namespace
}  // namespace tav
