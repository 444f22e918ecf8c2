// SPDX-License-Identifier: Apache-2.0
// The pipelined decoder against the plain one: the same planes and the same errors at every
// thread count, over geometries whose blocks wrap past the right edge of a separate plane.
#include <gtest/gtest.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bitstream/codec_file.h"
#include "common/zeroed_pages.h"
#include "damaged_files.h"
#include "decoder/decode_image.h"
#include "decoder/reconstruction_pipeline.h"
#include "encoder/encode_image.h"
#include "imageio/test_picture.h"

namespace tav {
namespace {

void expectSameAtEveryThreadCount(const std::vector<uint8_t>& file) {
  Result<CodecFileView> view = parseCodecFile(file);
  if (!view) return;  // damage the container layer reports before any plane is read
  const Result<DecodedPlanes> want = decodePlanes(*view, DecoderPath::kPlain);
  // Two threads make the reader and a single worker; the machine's count races them most.
  const int all = std::max(3, omp_get_num_procs());
  for (int threads : {1, 2, all}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const Result<DecodedPlanes> got = decodePlanes(*view, DecoderPath::kPipelined, threads);
    ASSERT_EQ(got.isOk(), want.isOk());
    if (!want) {
      EXPECT_EQ(got.error().message, want.error().message);
      EXPECT_EQ(got.error().kind, want.error().kind);
      continue;
    }
    ASSERT_EQ(got->channels, want->channels);
    for (int p = 0; p < want->channels; ++p)
      ASSERT_TRUE(got->plane(p) == want->plane(p)) << "plane " << p;
    EXPECT_EQ(got->modeCounts, want->modeCounts);
  }
}

std::vector<uint8_t> encodeOrFail(const Image& picture, int quality, int subsampling) {
  Result<EncodedPicture> encoded = encodePicture(picture, EncodeSettings{quality, subsampling, 0});
  EXPECT_TRUE(encoded) << encoded.error().message;
  return encoded ? encoded->file : std::vector<uint8_t>{};
}

struct Geometry {
  int width, height;
};

TEST(PipelinedDecoder, SamePlanesAsThePlainPathAtEveryThreadCount) {
  // Widths 65..200 give 4:2:0 chroma planes of one and two superblock columns whose last
  // column wraps into the rows below, over its own column and the first; the rest a single
  // column, exact multiples of 64, strips, one sample and several columns of superblocks.
  std::vector<Geometry> sizes = {{1, 1},     {7, 5},    {40, 150}, {64, 64},  {63, 129},
                                 {128, 128}, {129, 64}, {300, 17}, {17, 300}, {333, 257},
                                 {700, 300}};
  for (int width = 65; width <= 200; width += 9) sizes.push_back({width, 73 + width % 61});
  // Low qualities give sparse blocks and many repeats, high ones long coefficient lists.
  const int qualities[] = {1, 20, 90, 200, 500, 1000};
  int round = 0;
  for (const Geometry& g : sizes) {
    for (int subsampling : {0, 1}) {
      const bool alpha = round % 3 != 0;
      const int quality = qualities[round % 6];
      ++round;
      SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " s" << subsampling
                                        << " alpha " << alpha << " q" << quality);
      expectSameAtEveryThreadCount(encodeOrFail(
          makeTestPicture(g.width, g.height, alpha, static_cast<uint32_t>(round)), quality,
          subsampling));
    }
  }
}

TEST(PipelinedDecoder, RepeatsAcrossSuperblocksAndPlanesMatchThePlainPath) {
  // Flat areas make long runs of repeats, of blocks coded superblocks or planes before.
  for (uint8_t grey : {0, 100, 255}) {
    Image flat = makeTestPicture(460, 190, true, 9);
    for (size_t i = 0; i < flat.pixels.size(); ++i)
      if ((i / 4) % 460 < 300) flat.pixels[i] = grey;
    for (int subsampling : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "grey " << int{grey} << " s" << subsampling);
      expectSameAtEveryThreadCount(encodeOrFail(flat, 200, subsampling));
    }
  }
}

TEST(PipelinedDecoder, LargePictureWithFourReconstructorsMatchesTheFastPath) {
  // 24 million samples and more take four reconstructing threads, whose stores also first
  // touch the planes' fresh pages; the fast path stands in for the plain one, which the tests
  // above hold it to, at this size.
  const Image picture = makeTestPicture(2600, 2450, true, 11);
  for (int subsampling : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "s" << subsampling);
    const std::vector<uint8_t> file = encodeOrFail(picture, 200, subsampling);
    Result<CodecFileView> view = parseCodecFile(file);
    ASSERT_TRUE(view);
    const Result<DecodedPlanes> want = decodePlanes(*view, DecoderPath::kFast, 1);
    ASSERT_TRUE(want);
    const Result<DecodedPlanes> got =
        decodePlanes(*view, DecoderPath::kPipelined, std::max(6, omp_get_num_procs()));
    ASSERT_TRUE(got);
    for (int p = 0; p < want->channels; ++p)
      ASSERT_TRUE(got->plane(p) == want->plane(p)) << "plane " << p;
  }
}

TEST(PipelinedDecoder, PrefaultedModelPagesKeepEveryByte) {
  // A worker backs the model tables while the reader already updates models there: pages
  // written before, read only (the shared zero page), untouched, and written during the
  // prefault must all keep what the reader wrote. Region bounds fall inside pages.
  constexpr size_t kPage = 4096;
  constexpr size_t kPages = 96;
  ZeroedPages pages(kPages * kPage);
  auto* bytes = static_cast<volatile uint8_t*>(pages.data());
  auto value = [](size_t at) { return static_cast<uint8_t>(1 + at % 251); };
  unsigned sum = 0;
  for (size_t page = 0; page < kPages; page += 3) bytes[page * kPage + 7] = value(page * kPage + 7);
  for (size_t page = 1; page < kPages; page += 3) sum += bytes[page * kPage + 9];
  EXPECT_EQ(sum, 0u);
  auto* base = static_cast<uint8_t*>(pages.data());
  const MemoryRegion regions[] = {{base + 100, base + 40 * kPage - 100},
                                  {base + 40 * kPage + 5, base + kPages * kPage}};
  std::thread worker([&] { prefaultRegions(regions); });
  for (size_t page = 0; page < kPages; page += 2) bytes[page * kPage + 11] = value(page * kPage + 11);
  worker.join();
  for (size_t page = 0; page < kPages; ++page) {
    SCOPED_TRACE(::testing::Message() << "page " << page);
    for (size_t at : {size_t{7}, size_t{9}, size_t{11}, size_t{4095}}) {
      const size_t i = page * kPage + at;
      const bool written = (at == 7 && page % 3 == 0) || (at == 11 && page % 2 == 0);
      ASSERT_EQ(bytes[i], written ? value(i) : 0);
    }
  }
}

TEST(PipelinedDecoder, ReaderAndWorkersOnOneCoreMatchThePlainPath) {
  // On one core the workers seldom run when the ring is full, so the reader reconstructs
  // most jobs itself, beside workers that wake late, wrapping last columns included.
  const Geometry sizes[] = {{700, 300}, {333, 257}, {1000, 129}};
  for (const Geometry& g : sizes) {
    for (int subsampling : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " s" << subsampling);
      const std::vector<uint8_t> file =
          encodeOrFail(makeTestPicture(g.width, g.height, true, 5), 500, subsampling);
      Result<CodecFileView> view = parseCodecFile(file);
      ASSERT_TRUE(view);
      const Result<DecodedPlanes> want = decodePlanes(*view, DecoderPath::kPlain);
      ASSERT_TRUE(want);
      for (int round = 0; round < 4; ++round) {
        Result<DecodedPlanes> got = Error{ErrorKind::kDamaged, "not run"};
        // Threads take their creator's cores: the workers share this one.
        std::thread([&] {
          cpu_set_t one;
          CPU_ZERO(&one);
          CPU_SET(static_cast<unsigned>(std::max(sched_getcpu(), 0)), &one);
          pthread_setaffinity_np(pthread_self(), sizeof one, &one);
          got = decodePlanes(*view, DecoderPath::kPipelined, 5);
        }).join();
        ASSERT_TRUE(got) << got.error().message;
        for (int p = 0; p < want->channels; ++p)
          ASSERT_TRUE(got->plane(p) == want->plane(p)) << "plane " << p << " round " << round;
      }
    }
  }
}

TEST(PipelinedDecoder, SameErrorsFromDamagedFiles) {
  const std::vector<uint8_t> sound = encodeOrFail(makeTestPicture(390, 150, true, 4), 400, 1);
  ASSERT_GT(sound.size(), 200u);
  const std::vector<std::vector<uint8_t>> damaged = testing::damagedCopies(sound, 60, 23);
  for (size_t trial = 0; trial < damaged.size(); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    expectSameAtEveryThreadCount(damaged[trial]);
  }
}

}  // namespace
}  // namespace tav
