// SPDX-License-Identifier: Apache-2.0
// Damaged codec files through the real program: every truncation of a few small files and
// thousands of single-byte changes. Each run ends within its bound with either a picture
// (status 0) or one line on standard error (status 1), never a crash, a sanitizer report,
// a hang or a file left behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imageio/test_picture.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

using testing::kBanner;

struct Damaged {
  std::string label;
  std::vector<uint8_t> bytes;
  bool postFilter = false;
};

struct SweepOutcome {
  int decoded = 0;
  int refused = 0;
  std::vector<std::string> faults;  // the first few, with what went wrong
};

// Runs `d` on every file, a few worker processes at a time, each worker in its own folder.
SweepOutcome sweep(const std::vector<Damaged>& files) {
  const testing::TempDir temp("tav-sweep");
  if (!temp.made()) return {0, 0, {"no temporary folder"}};
  const fs::path& root = temp.path();

  SweepOutcome outcome;
  std::mutex lock;
  std::atomic<size_t> next{0};
  const auto work = [&](int worker) {
    const fs::path folder = root / std::to_string(worker);
    fs::create_directory(folder);
    const std::string input = (folder / "in.tav").string();
    const std::string output = (folder / "out.bmp").string();
    test::ProcessOptions options;
    options.timeoutSeconds = 30;
    options.environment["OMP_NUM_THREADS"] = "1";  // the workers already fill the machine
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      const Damaged& file = files[i];
      testing::writeBytes(input, file.bytes);
      std::vector<std::string> arguments = {"d", input, output};
      if (file.postFilter) arguments.insert(arguments.begin() + 1, "-f");
      const test::ProcessResult result = test::runProcess(TAV_BINARY, arguments, options);

      std::string fault;
      const std::string message = result.standardError.rfind(kBanner, 0) == 0
                                      ? result.standardError.substr(kBanner.size())
                                      : "";
      const bool written = fs::exists(output);
      size_t entries = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
      if (result.timedOut) {
        fault = "no end within its bound";
      } else if (result.signal != 0) {
        fault = "ended by signal " + std::to_string(result.signal);
      } else if (result.standardError.rfind(kBanner, 0) != 0) {
        fault = "no banner";
      } else if (result.exitStatus == 0) {
        if (!message.empty()) fault = "status 0 with errors: " + message;
        if (!written) fault = "status 0 without a picture";
        if (entries != 2) fault = "status 0 with stray files";
      } else if (result.exitStatus == 1) {
        if (message.empty() || message.back() != '\n' || message.find('\n') != message.size() - 1)
          fault = "not one error line: " + message.substr(0, 400);
        if (written || entries != 1) fault = "a file left after a failure";
      } else {
        fault = "status " + std::to_string(result.exitStatus);
      }
      fs::remove(output);
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path() != input) fs::remove_all(entry.path());

      std::lock_guard<std::mutex> guard(lock);
      if (!fault.empty()) {
        if (outcome.faults.size() < 10) outcome.faults.push_back(file.label + ": " + fault);
      } else if (result.exitStatus == 0) {
        ++outcome.decoded;
      } else {
        ++outcome.refused;
      }
    }
  };
  std::vector<std::thread> workers;
  const int count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 6u));
  for (int w = 0; w < count; ++w) workers.emplace_back(work, w);
  for (std::thread& worker : workers) worker.join();
  return outcome;
}

// Small valid files: 4:4:4 and 4:2:0, with and without alpha, one big enough for blocks
// beyond 8x8.
std::vector<std::pair<std::string, std::vector<uint8_t>>> smallFiles() {
  struct Source {
    int width, height;
    bool alpha, subsampling;
    int quality;
  };
  const Source sources[] = {{5, 3, true, true, 200},
                            {17, 9, false, false, 300},
                            {64, 64, false, false, 60},
                            {33, 20, true, false, 100}};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const Source& s : sources) {
    const Image picture = makeTestPicture(s.width, s.height, s.alpha, 11);
    Result<std::vector<uint8_t>> file =
        encode(picture, EncodeOptions{s.quality, s.subsampling, s.width % 5});
    if (!file) continue;
    files.emplace_back(std::to_string(s.width) + "x" + std::to_string(s.height), *file);
  }
  return files;
}

TEST(DamageSweep, EveryTruncationFailsCleanly) {
  const auto files = smallFiles();
  ASSERT_EQ(files.size(), 4u);
  std::vector<Damaged> damaged;
  for (const auto& [name, bytes] : files) {
    for (size_t length = 0; length < bytes.size(); ++length) {
      damaged.push_back({name + " cut to " + std::to_string(length),
                         std::vector<uint8_t>(bytes.begin(), bytes.begin() + length),
                         length % 2 == 1});
    }
  }
  const SweepOutcome outcome = sweep(damaged);
  EXPECT_TRUE(outcome.faults.empty()) << ::testing::PrintToString(outcome.faults);
  // A file without its end is always refused: its counts no longer match its length.
  EXPECT_EQ(outcome.refused, static_cast<int>(damaged.size()));
}

TEST(DamageSweep, SingleByteChangesDecodeOrFailCleanly) {
  const auto files = smallFiles();
  ASSERT_EQ(files.size(), 4u);
  std::mt19937 random(20240601);
  std::vector<Damaged> damaged;
  for (int i = 0; i < 3000; ++i) {
    const auto& [name, bytes] = files[static_cast<size_t>(i) % files.size()];
    std::vector<uint8_t> changed = bytes;
    // Half the changes land in the 62 bytes of headers and counts, where they do most harm.
    const size_t at = i % 2 == 0 ? random() % 62 : random() % changed.size();
    const auto value = static_cast<uint8_t>(changed[at] ^ (1 + random() % 255));
    changed[at] = value;
    damaged.push_back({name + " byte " + std::to_string(at) + " = " + std::to_string(value),
                       std::move(changed), i % 3 == 0});
  }
  const SweepOutcome outcome = sweep(damaged);
  EXPECT_TRUE(outcome.faults.empty()) << ::testing::PrintToString(outcome.faults);
  RecordProperty("decoded", outcome.decoded);
  RecordProperty("refused", outcome.refused);
  // Both outcomes occur: many changes only alter samples, many break the file.
  EXPECT_GT(outcome.decoded, 0);
  EXPECT_GT(outcome.refused, 0);
}

}  // namespace
}  // namespace tav
