// SPDX-License-Identifier: Apache-2.0
// Under load: sixteen runs of the program at once give the same bytes as one after another.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "imageio/image_write.h"
#include "imageio/test_picture.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Checks that concurrent runs of the program do not disturb one another. The test writes sixteen
// varied PNG inputs, then makes two passes over them, first one run at a time and then in parallel
// threads, each pass compressing the inputs and decompressing its own results. File names carry
// the pass's tag, so both sets of outputs remain for the final loop to compare byte for byte.
constexpr int kRuns = 16;

// Runs every argument list at once (all started before any is awaited), or one by one.
std::vector<test::ProcessResult> runAll(const std::vector<std::vector<std::string>>& runs,
                                        bool atOnce) {
  // Sized up front so that each thread writes only its own element and needs no lock.
  std::vector<test::ProcessResult> results(runs.size());
  test::ProcessOptions options;
  options.timeoutSeconds = 300;
  if (!atOnce) {
    for (size_t i = 0; i < runs.size(); ++i)
      results[i] = test::runProcess(TAV_BINARY, runs[i], options);
    return results;
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&, i] { results[i] = test::runProcess(TAV_BINARY, runs[i], options); });
  // Joining before the return keeps results and options alive for the threads, which hold them by
  // reference; i is copied because the loop goes on changing it.
  for (std::thread& thread : threads) thread.join();
  return results;
}

TEST(Load, SixteenRunsAtOnceGiveTheBytesOfSixteenInTurn) {
  const testing::TempDir dir("tav-load");
  ASSERT_TRUE(dir.made());
  const auto at = [&](const std::string& name) { return dir.at(name); };

  // Different sizes, alpha, subsampling, matrices, qualities and the post-filter.
  for (int i = 0; i < kRuns; ++i) {
    // Widths grow from 24 to 219 while heights shrink from 90 to 30, so no two inputs share a
    // size.
    const int width = 24 + 13 * i;
    const int height = 90 - 4 * i;
    const bool alpha = i % 3 == 0;
    const Image picture = makeTestPicture(width, height, alpha, static_cast<uint32_t>(100 + i));
    ASSERT_TRUE(writeImage(at("in" + std::to_string(i) + ".png"), picture.pixels.data(), width,
                           height, picture.channels, alpha));
  }
  const auto compressRuns = [&](const std::string& tag) {
    std::vector<std::vector<std::string>> runs;
    for (int i = 0; i < kRuns; ++i) {
      std::vector<std::string> run = {"c", "-q" + std::to_string(40 + 60 * i),
                                      "-y" + std::to_string(i % 5)};
      if (i % 2 == 1) run.push_back("-s");
      run.push_back(at("in" + std::to_string(i) + ".png"));
      run.push_back(at(tag + std::to_string(i) + ".tav"));
      runs.push_back(run);
    }
    return runs;
  };
  const auto decompressRuns = [&](const std::string& tag) {
    std::vector<std::vector<std::string>> runs;
    for (int i = 0; i < kRuns; ++i) {
      std::vector<std::string> run = {"d"};
      if (i % 4 < 2) run.push_back("-f");
      run.push_back(at(tag + std::to_string(i) + ".tav"));
      // In each group of four, the first three decode to BMP and the last to PNG; the comparison
      // loop repeats this rule to find the files.
      run.push_back(at(tag + std::to_string(i) + (i % 4 == 3 ? ".png" : ".bmp")));
      runs.push_back(run);
    }
    return runs;
  };

  for (const bool atOnce : {false, true}) {
    const std::string tag = atOnce ? "together" : "alone";
    // The first batch has finished when runAll returns, so decompression finds the .tav files it
    // reads.
    for (const auto& runs : {compressRuns(tag), decompressRuns(tag)}) {
      const std::vector<test::ProcessResult> results = runAll(runs, atOnce);
      for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].exitStatus, 0)
            << tag << " " << runs[i][0] << " " << i << ": " << results[i].standardError;
      }
    }
  }
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    for (const std::string extension : {".tav", i % 4 == 3 ? ".png" : ".bmp"}) {
      const std::vector<uint8_t> alone =
          testing::readBytes(at("alone" + std::to_string(i) + extension));
      // Two empty outputs would compare equal, so emptiness is checked separately.
      EXPECT_FALSE(alone.empty());
      EXPECT_TRUE(alone == testing::readBytes(at("together" + std::to_string(i) + extension)))
          << extension;
    }
  }
}

}  // namespace
}  // namespace tav
