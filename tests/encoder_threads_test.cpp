// SPDX-License-Identifier: Apache-2.0
// The pipelined encoder against the plain one: the same bytes and write-back at every thread
// count, over geometries whose superblocks reach past the plane in every way.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "encoder/encode_image.h"
#include "imageio/test_picture.h"
#include "thread_count.h"

namespace tav {
namespace {

using tav::testing::ThreadCount;

EncodedPicture encodeOrFail(const Image& picture, EncodeSettings settings) {
  Result<EncodedPicture> encoded = encodePicture(picture, settings);
  EXPECT_TRUE(encoded) << encoded.error().message;
  return encoded ? std::move(*encoded) : EncodedPicture{};
}

void expectSameEncoding(const Image& picture, int quality, int subsampling) {
  const EncodeSettings plain{quality, subsampling, 0, 0, EncoderPath::kPlain};
  const EncodedPicture want = encodeOrFail(picture, plain);
  ASSERT_FALSE(want.file.empty());
  // Two threads make the coder and a single decider; the machine's count races them most.
  const int all = std::max(3, omp_get_num_procs());
  for (int threads : {1, 2, all}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    ThreadCount count(threads);
    const EncodedPicture got =
        encodeOrFail(picture, EncodeSettings{quality, subsampling, 0, 0, EncoderPath::kPipelined});
    ASSERT_TRUE(got.file == want.file)
        << "first difference at byte "
        << std::mismatch(got.file.begin(), got.file.end(), want.file.begin(), want.file.end())
                   .first -
               got.file.begin();
    for (int p = 0; p < picture.channels; ++p)
      ASSERT_TRUE(got.reconstruction.plane(p) == want.reconstruction.plane(p)) << "plane " << p;
  }
}

struct Geometry {
  int width, height;
};

TEST(PipelinedEncoder, SameBytesAsThePlainPathAtEveryThreadCount) {
  // Widths 65..200 give 4:2:0 chroma planes of one and two superblock columns whose last
  // column overhangs the right edge; the rest cover a single column with its wrap further
  // down, exact multiples of 64, tall and wide strips, and one sample.
  std::vector<Geometry> sizes = {{1, 1},     {7, 5},    {40, 150}, {64, 64},  {63, 129},
                                 {128, 128}, {129, 64}, {300, 17}, {17, 300}, {333, 257}};
  for (int width = 65; width <= 200; width += 9) sizes.push_back({width, 73 + width % 61});
  int round = 0;
  for (const Geometry& g : sizes) {
    for (int subsampling : {0, 1}) {
      const bool alpha = round % 3 != 0;
      const int quality = round % 2 ? 200 : 90 + 13 * round;
      ++round;
      SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " s" << subsampling
                                        << " alpha " << alpha << " q" << quality);
      expectSameEncoding(makeTestPicture(g.width, g.height, alpha, static_cast<uint32_t>(round)),
                         quality, subsampling);
    }
  }
}

TEST(PipelinedEncoder, RepeatsAcrossPlanesAndFlatAreasMatchThePlainPath) {
  // Flat areas make long runs of repeats, including the first luma block after chroma
  // blocks with the same levels, which the chroma tables would reconstruct differently.
  for (uint8_t grey : {0, 100, 255}) {
    Image flat = makeTestPicture(260, 190, true, 9);
    for (size_t i = 0; i < flat.pixels.size(); ++i)
      if ((i / 4) % 260 < 150) flat.pixels[i] = grey;
    for (int subsampling : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "grey " << int{grey} << " s" << subsampling);
      expectSameEncoding(flat, 200, subsampling);
    }
  }
}

}  // namespace
}  // namespace tav
