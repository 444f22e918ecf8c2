// SPDX-License-Identifier: Apache-2.0
// Small pictures on the runtime's thread count are coded and decoded on the caller's thread
// alone; larger ones, and any count the caller gives, still reach the threaded paths. The
// threads are counted from the progress callback, which is told while the work runs.
#include <tav/tav.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "decoder/plane_decoder.h"
#include "encoder/plane_encoder.h"
#include "imageio/test_picture.h"
#include "thread_count.h"

namespace tav {
namespace {

size_t processThreads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// The most threads the process had at any call of the callback.
void notePeak(void* user, const char*, uint64_t, uint64_t, double) {
  size_t& peak = *static_cast<size_t*>(user);
  peak = std::max(peak, processThreads());
}

struct Case {
  int width, height;
  int effort;
  int threads;          // the call's count; 0 leaves it to the runtime (four here)
  // Whether the standard encoder's threads, and the pipelined decoder's, are to be seen; none:
  // not told, where the plain paths' filters may run threads of their own between the
  // callbacks, and a thread just joined can still be listed for a moment.
  std::optional<bool> threadedEncode;
  std::optional<bool> threadedDecode;
};

TEST(SmallPictureThreads, OnlyPicturesWorthThemStartThreads) {
  // The plain paths (TAV_FORCE_SCALAR) start no thread of their own at any size.
  const std::optional<bool> encoderThreads =
      defaultEncoderPath() == EncoderPath::kPipelined ? std::optional(true) : std::nullopt;
  const std::optional<bool> decoderThreads =
      defaultDecoderPath() == DecoderPath::kPipelined ? std::optional(true) : std::nullopt;
  const Case cases[] = {
      {16, 16, 0, 0, false, false},
      {200, 130, 0, 0, false, false},
      // 362x362 is just under 2^17 pixels, 363x362 just over.
      {362, 362, 0, 0, false, false},
      {363, 362, 0, 0, encoderThreads, decoderThreads},
      // A small picture on a count the caller gives. It has more superblocks than the
      // deciders' ring holds, so they cannot all have finished and ended before the coder
      // tells its first superblock, however the threads are scheduled.
      {330, 200, 0, 3, encoderThreads, decoderThreads},
      // Effort 3 searches on every thread from 2^15 pixels: 181x181 is just under, 182x181
      // just over.
      {181, 181, 3, 0, false, false},
      {182, 181, 3, 0, true, false},
  };
  const testing::ThreadCount runtime(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " -e" << c.effort << ", "
                                      << c.threads << " threads");
    const Image picture = makeTestPicture(c.width, c.height, false, 3);
    const size_t before = processThreads();

    size_t peak = 0;
    tav_encode_options encodeOptions;
    tav_encode_options_init(&encodeOptions);
    encodeOptions.effort = c.effort;
    encodeOptions.threads = c.threads;
    encodeOptions.progress = notePeak;
    encodeOptions.progress_user = &peak;
    uint8_t* file = nullptr;
    size_t fileSize = 0;
    ASSERT_EQ(tav_encode(picture.pixels.data(), picture.width, picture.height, 3,
                         size_t(picture.width) * 3, &encodeOptions, &file, &fileSize, nullptr),
              TAV_OK);
    if (c.threadedEncode) {
      EXPECT_EQ(peak > before, *c.threadedEncode) << peak << " threads, " << before << " before";
    }

    peak = 0;
    tav_decode_options decodeOptions;
    tav_decode_options_init(&decodeOptions);
    decodeOptions.threads = c.threads;
    decodeOptions.progress = notePeak;
    decodeOptions.progress_user = &peak;
    std::vector<uint8_t> pixels(picture.pixels.size());
    const tav_status decoded = tav_decode_into(file, fileSize, &decodeOptions, pixels.data(),
                                               size_t(picture.width) * 3, pixels.size(), nullptr,
                                               nullptr);
    tav_free(file);
    ASSERT_EQ(decoded, TAV_OK);
    if (c.threadedDecode) {
      EXPECT_EQ(peak > before, *c.threadedDecode) << peak << " threads, " << before << " before";
    }
  }
}

}  // namespace
}  // namespace tav
