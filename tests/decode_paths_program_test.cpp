// SPDX-License-Identifier: Apache-2.0
// The real program with TAV_FORCE_SCALAR=1 and without, and on one, two and all threads: the
// same files and the same pictures.
#include <tav/tav.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "imageio/image_write.h"
#include "imageio/test_picture.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tav-paths-XXXXXX").string();
    path = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

std::vector<uint8_t> runAndRead(const std::vector<std::string>& arguments, const fs::path& out,
                                const std::string& forceScalar, int threads = 0) {
  test::ProcessOptions options;
  options.environment["TAV_FORCE_SCALAR"] = forceScalar;
  if (threads > 0) options.environment["OMP_NUM_THREADS"] = std::to_string(threads);
  options.timeoutSeconds = 60;
  const test::ProcessResult result = test::runProcess(TAV_BINARY, arguments, options);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  return testing::readBytes(out.string());
}

struct EncodeCase {
  std::vector<std::string> switches;
  bool alpha;
};

// Full and limited ranges, 4:4:4 and 4:2:0, with and without alpha, odd sizes.
const EncodeCase kCases[] = {
    {{}, false}, {{"-y1"}, false}, {{"-y4", "-s"}, false}, {{"-s"}, true}, {{"-y3"}, true}};

TEST(DecodePathsProgram, PlainAndFastPathsWriteTheSameBytes) {
  Scratch dir;
  ASSERT_FALSE(dir.path.empty());
  for (const EncodeCase& c : kCases) {
    const Image picture = makeTestPicture(203, 117, c.alpha, 5);
    const fs::path source = dir.path / "source.bmp";
    testing::writeBytes(source.string(), encodeBmp(picture.pixels.data(), picture.width,
                                                picture.height, picture.channels, c.alpha));
    std::vector<std::string> encode = {"c"};
    encode.insert(encode.end(), c.switches.begin(), c.switches.end());
    const fs::path coded = dir.path / "coded.tav";
    encode.push_back(source.string());
    encode.push_back(coded.string());
    const std::vector<uint8_t> plainFile = runAndRead(encode, coded, "1");
    ASSERT_FALSE(plainFile.empty());
    EXPECT_EQ(runAndRead(encode, coded, "0"), plainFile);
    for (bool filter : {false, true}) {
      const fs::path decoded = dir.path / "decoded.bmp";
      std::vector<std::string> decode = {"d"};
      if (filter) decode.push_back("-f");
      decode.push_back(coded.string());
      decode.push_back(decoded.string());
      const std::vector<uint8_t> plain = runAndRead(decode, decoded, "1");
      ASSERT_FALSE(plain.empty());
      EXPECT_EQ(runAndRead(decode, decoded, "0"), plain) << "filter " << filter;
      // The pipelined decoder with a single worker, and with as many as the machine has.
      const int all = std::max(3, static_cast<int>(std::thread::hardware_concurrency()));
      for (int threads : {1, 2, all})
        EXPECT_EQ(runAndRead(decode, decoded, "0", threads), plain)
            << "filter " << filter << ", " << threads << " threads";
    }
  }
}

// The program's standard output, for an output named "-.EXT".
std::string runToStandardOutput(const std::vector<std::string>& arguments, int threads) {
  test::ProcessOptions options;
  options.environment["TAV_FORCE_SCALAR"] = "0";
  options.environment["OMP_NUM_THREADS"] = std::to_string(threads);
  options.timeoutSeconds = 60;
  const test::ProcessResult result = test::runProcess(TAV_BINARY, arguments, options);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  return result.standardOutput;
}

TEST(DecodePathsProgram, RowsInBandsMatchThePlainPath) {
  // More rows than one band of a few megabytes, the last band short, in both chroma modes;
  // BMP takes its rows bottom-up, PPM and PAM top-down. One thread and standard output take
  // the bands in order, more threads make the file in place: all hold the same bytes.
  struct Case {
    bool alpha;
    const char* mode;
    std::vector<const char*> extensions;
  };
  // PPM of a picture with alpha drops it; PAM keeps it.
  const Case cases[] = {{false, "-q200", {".bmp", ".ppm"}},
                        {false, "-s", {".bmp", ".ppm"}},
                        {true, "-s", {".bmp", ".ppm", ".pam"}}};
  Scratch dir;
  ASSERT_FALSE(dir.path.empty());
  const int all = std::max(3, static_cast<int>(std::thread::hardware_concurrency()));
  for (const Case& c : cases) {
    const Image picture = makeTestPicture(1500, 1001, c.alpha, 8);
    const fs::path source = dir.path / "source.bmp";
    testing::writeBytes(source.string(), encodeBmp(picture.pixels.data(), picture.width,
                                                picture.height, picture.channels, c.alpha));
    const fs::path coded = dir.path / "coded.tav";
    ASSERT_FALSE(runAndRead({"c", c.mode, source.string(), coded.string()}, coded, "0").empty());
    for (const char* extension : c.extensions) {
      SCOPED_TRACE(std::string(c.mode) + " " + extension + (c.alpha ? " with alpha" : ""));
      const fs::path decoded = dir.path / ("decoded" + std::string(extension));
      const std::vector<std::string> decode = {"d", coded.string(), decoded.string()};
      const std::vector<uint8_t> plain = runAndRead(decode, decoded, "1", 1);
      ASSERT_FALSE(plain.empty());
      for (int threads : {1, 2, all})
        EXPECT_EQ(runAndRead(decode, decoded, "0", threads), plain) << threads << " threads";
      const std::string streamed =
          runToStandardOutput({"d", coded.string(), "-" + std::string(extension)}, all);
      EXPECT_EQ(std::vector<uint8_t>(streamed.begin(), streamed.end()), plain)
          << "standard output";
      // The picture itself, made whole by the library, is what the PNM file's rows hold
      // where they keep every channel.
      if (decoded.extension() == ".pam" || (decoded.extension() == ".ppm" && !c.alpha)) {
        const Result<Image> whole = tav::decode(testing::readBytes(coded.string()));
        ASSERT_TRUE(whole);
        ASSERT_GE(plain.size(), whole->pixels.size());
        EXPECT_TRUE(std::equal(whole->pixels.begin(), whole->pixels.end(),
                               plain.end() - static_cast<ptrdiff_t>(whole->pixels.size())));
      }
    }
  }
}

}  // namespace
}  // namespace tav
