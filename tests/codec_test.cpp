// SPDX-License-Identifier: Apache-2.0
// The encoder and decoder together: what the encoder writes back is what a decoder
// reconstructs, on every geometry, mode and quality.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bitstream/codec_file.h"
#include "decoder/decode_image.h"
#include "format/model_tables.h"
#include "encoder/encode_image.h"
#include "encoder/plane_encoder.h"
#include "imageio/test_picture.h"
#include "format/zigzag.h"

namespace tav {
namespace {

DecodedPlanes decodeOrFail(const std::vector<uint8_t>& file) {
  Result<CodecFileView> view = parseCodecFile(file);
  EXPECT_TRUE(view) << view.error().message;
  if (!view) return {};
  Result<DecodedPlanes> planes = decodePlanes(*view);
  EXPECT_TRUE(planes) << planes.error().message;
  return planes ? std::move(*planes) : DecodedPlanes{};
}

void expectSamePlanes(const DecodedPlanes& got, const Reconstruction& want) {
  ASSERT_EQ(got.channels, want.channels);
  for (int p = 0; p < want.channels; ++p) EXPECT_TRUE(got.plane(p) == want.plane(p)) << "plane " << p;
}

double lumaPsnr(const Image& a, const Image& b) {
  double sse = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size(); i += a.channels)
    for (int c = 0; c < 3; ++c, ++n) {
      const double d = static_cast<double>(a.pixels[i + c]) - b.pixels[i + c];
      sse += d * d;
    }
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sse);
}

struct Geometry {
  int width, height;
};

TEST(Codec, WriteBackIsWhatTheDecoderReconstructs) {
  const Geometry sizes[] = {{1, 1},   {5, 3},   {16, 16},  {17, 17},   {63, 65},
                            {70, 10}, {129, 65}, {640, 480}, {2100, 40}, {130, 130}};
  const int qualities[] = {1, 90, 200, 600, 1000};
  int round = 0;
  for (const Geometry& g : sizes) {
    for (int subsampling : {0, 1}) {
      for (bool alpha : {false, true}) {
        const int matrix = round % 5;
        const int quality = qualities[round % 5];
        ++round;
        SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " s" << subsampling
                                          << " alpha " << alpha << " y" << matrix << " q"
                                          << quality);
        const Image picture = makeTestPicture(g.width, g.height, alpha, round);
        Result<EncodedPicture> encoded =
            encodePicture(picture, EncodeSettings{quality, subsampling, matrix});
        ASSERT_TRUE(encoded) << encoded.error().message;
        const DecodedPlanes decoded = decodeOrFail(encoded->file);
        expectSamePlanes(decoded, encoded->reconstruction);
      }
    }
  }
}

TEST(Codec, QualityRaisesSizeAndFidelity) {
  const Image picture = makeTestPicture(256, 192, false, 7);
  double lastBits = 0, lastPsnr = 0;
  for (int quality : {20, 100, 200, 400, 1000}) {
    Result<EncodedPicture> encoded = encodePicture(picture, EncodeSettings{quality, 0, 0});
    ASSERT_TRUE(encoded);
    Result<Image> decoded = decodePicture(encoded->file, false);
    ASSERT_TRUE(decoded);
    const double bits = encoded->file.size() * 8.0 / (256 * 192);
    const double psnr = lumaPsnr(picture, *decoded);
    EXPECT_GT(bits, lastBits) << "quality " << quality;
    EXPECT_GT(psnr, lastPsnr) << "quality " << quality;
    lastBits = bits;
    lastPsnr = psnr;
  }
}

// A flat grey picture: luma blocks quantise to the same levels as the chroma blocks
// before them, but a repeat would bring back the chroma table's reconstruction.
TEST(Codec, FlatGreyDecodesAsItsOwnGrey) {
  for (int subsampling : {0, 1}) {
    Image grey;
    grey.width = grey.height = 16;
    grey.channels = 3;
    grey.pixels.assign(16 * 16 * 3, 100);
    Result<EncodedPicture> encoded = encodePicture(grey, EncodeSettings{200, subsampling, 0});
    ASSERT_TRUE(encoded);
    Result<Image> decoded = decodePicture(encoded->file, false);
    ASSERT_TRUE(decoded);
    for (uint8_t sample : decoded->pixels) ASSERT_NEAR(sample, 100, 1);
  }
}

// Pictures smaller than a block: the samples the decoder drops must not code leftovers of
// earlier gathers, or the samples inside come back wrong (a 1x1 (200, 30, 90) once decoded as
// (82, 43, 5), thin strips at 25 to 28 dB).
TEST(Codec, PicturesSmallerThanABlockComeBackClose) {
  struct Case {
    int width, height, subsampling;
    double minPsnr;
  };
  const Case cases[] = {{1, 1, 0, 40}, {1, 1, 1, 40}, {2, 2, 1, 40}, {3, 5, 0, 40},
                        {640, 7, 0, 38}, {7, 640, 1, 30}, {2000, 3, 0, 36}, {3, 2000, 1, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " s" << c.subsampling);
    // Smooth colour ramps, as a strip cut from a photograph would mostly be.
    Image picture{c.width, c.height, 3, {}};
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const double t = 0.5 + 0.5 * std::sin((x + y) / 40.0);
        const uint8_t rgb[3] = {uint8_t(200 - 120 * t), uint8_t(30 + 150 * t),
                                uint8_t(90 + 60 * std::sin(9 * t))};
        picture.pixels.insert(picture.pixels.end(), rgb, rgb + 3);
      }
    Result<EncodedPicture> encoded = encodePicture(picture, EncodeSettings{300, c.subsampling, 0});
    ASSERT_TRUE(encoded);
    Result<Image> decoded = decodePicture(encoded->file, false);
    ASSERT_TRUE(decoded);
    EXPECT_GE(lumaPsnr(picture, *decoded), c.minPsnr);
  }
  // A flat grey 2x2 at 4:2:0 once came back as (203, 123, 192).
  Image grey{2, 2, 3, std::vector<uint8_t>(12, 128)};
  Result<EncodedPicture> encoded = encodePicture(grey, EncodeSettings{200, 1, 0});
  ASSERT_TRUE(encoded);
  Result<Image> decoded = decodePicture(encoded->file, false);
  ASSERT_TRUE(decoded);
  for (uint8_t sample : decoded->pixels) ASSERT_NEAR(sample, 128, 2);
}

TEST(Codec, LargeBlocksOnlyInsideThePlane) {
  // Smooth content accepts large blocks wherever the geometry allows them.
  Image smooth = makeTestPicture(200, 130, false, 3);
  for (size_t i = 0; i < smooth.pixels.size(); ++i) smooth.pixels[i] = static_cast<uint8_t>(80 + (i / 600) % 3);
  Result<EncodedPicture> encoded = encodePicture(smooth, EncodeSettings{200, 0, 0});
  ASSERT_TRUE(encoded);
  const DecodedPlanes decoded = decodeOrFail(encoded->file);
  ASSERT_EQ(decoded.modeCounts.size(), 3u);
  // Superblock columns at 0, 64, 128, 192 and rows at 0, 64, 128: those at x0 + 64 < 200
  // and y0 + 64 < 130 lie strictly inside, so at most 3 x 2 blocks of 64x64 per plane.
  for (const auto& counts : decoded.modeCounts) {
    EXPECT_LE(counts[6], 6u);
    EXPECT_EQ(counts[kModeKeep], 0u);
  }
}

TEST(Codec, SmallPlanesUseOnlyEightByEightBlocks) {
  const Image picture = makeTestPicture(300, 16, true, 5);
  for (int subsampling : {0, 1}) {
    Result<EncodedPicture> encoded = encodePicture(picture, EncodeSettings{200, subsampling, 0});
    ASSERT_TRUE(encoded);
    const DecodedPlanes decoded = decodeOrFail(encoded->file);
    for (const auto& counts : decoded.modeCounts) {
      for (int mode : {1, 2, 4, 5, 6}) EXPECT_EQ(counts[mode], 0u) << "mode " << mode;
    }
  }
}

TEST(Codec, TwoEncodesInOneProcessAgree) {
  const Image picture = makeTestPicture(97, 61, true, 11);
  Result<EncodedPicture> first = encodePicture(picture, EncodeSettings{300, 1, 2});
  Result<EncodedPicture> second = encodePicture(picture, EncodeSettings{300, 1, 2});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->file, second->file);
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

TEST(BlockDecision, LimitsOfEachSize) {
  struct Case {
    int sizeIndex;
    int32_t sse, energy;
    bool accepted;
  };
  const Case cases[] = {
      {2, 4095, 65521, true},   {2, 4095, 65520, false}, {2, 4096, 1 << 30, false},
      {2, 255, 4096, true},     {2, 256, 4096, false},   {1, 13823, 1 << 30, true},
      {1, 13824, 1 << 30, false}, {1, 100, 400, false},  {1, 100, 401, true},
      {0, 30719, 1 << 30, true}, {0, 30720, 1 << 30, false}, {0, 7, 7, false},
      {0, 0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trialAccepted(c.sizeIndex, c.sse, c.energy), c.accepted)
        << c.sizeIndex << " " << c.sse << " " << c.energy;
}

TEST(BlockDecision, AllZeroAreaIsCodedAsEightByEightRepeats) {
  Image black;
  black.width = black.height = 200;
  black.channels = 3;
  black.pixels.assign(200 * 200 * 3, 0);
  // Full-range black is Y = 0 with U = V = 128: the luma cells are all zero.
  Result<EncodedPicture> encoded = encodePicture(black, EncodeSettings{200, 0, 0});
  ASSERT_TRUE(encoded);
  Result<CodecFileView> view = parseCodecFile(encoded->file);
  ASSERT_TRUE(view);
  Result<DecodedPlanes> planes = decodePlanes(*view);
  ASSERT_TRUE(planes);
  const auto& luma = planes->modeCounts[2];
  const uint64_t cells = 4 * 4 * 64;  // 200x200: a 4x4 superblock grid
  // The first luma cell differs from the chroma block before it; every later one repeats.
  EXPECT_EQ(luma[3], 1u);
  EXPECT_EQ(luma[0], cells - 1);
}

// The coding thread works on lists of nonzero levels: listing and expanding must lose nothing,
// and the list must follow the coding order (raster for 8x8, zigzag above).
TEST(CodedLevels, ListAndExpandRoundTripInCodingOrder) {
  std::mt19937 random(7);
  for (int sizeIndex = 0; sizeIndex < kSizeCount; ++sizeIndex) {
    const int size = blockSizeOf(sizeIndex);
    // Levels spread over the block, or kept near its corner as quantisation leaves them.
    struct Shape {
      int density;  // percent of nonzero entries
      int extent;   // rows and columns that may hold them
    };
    for (const Shape shape : {Shape{0, 64}, Shape{1, 64}, Shape{10, 64}, Shape{100, 64},
                              Shape{30, 3}, Shape{50, 7}, Shape{100, 1}}) {
      std::vector<int32_t> levels(static_cast<size_t>(size * size));
      for (size_t i = 0; i < levels.size(); ++i) {
        const bool near = static_cast<int>(i) / size < shape.extent &&
                          static_cast<int>(i) % size < shape.extent;
        if (near && static_cast<int>(random() % 100) < shape.density)
          levels[i] = static_cast<int32_t>(random() % (2 * 255 * 64 + 1)) - 255 * 64;
      }
      std::vector<CodedLevel> list(levels.size());
      const int count = listCodedLevels(levels.data(), sizeIndex, list.data());
      int expected = 0;
      for (size_t i = 1; i < levels.size(); ++i) expected += levels[i] != 0 ? 1 : 0;
      ASSERT_EQ(count, expected);
      const std::span<const uint16_t> order = zigzagOrder(size);
      for (int k = 0; k < count; ++k) {
        const size_t p = list[static_cast<size_t>(k)].position;
        if (k > 0) {
          EXPECT_GT(p, list[static_cast<size_t>(k - 1)].position);
        }
        EXPECT_EQ(list[static_cast<size_t>(k)].value, levels[sizeIndex == 3 ? p : order[p]]);
      }
      std::vector<int32_t> back(levels.size(), 12345);
      expandCodedLevels(levels[0], list.data(), count, sizeIndex, back.data());
      EXPECT_EQ(back, levels) << "size " << size << " density " << shape.density << " extent "
                              << shape.extent;
    }
  }
}

}  // namespace
}  // namespace tav
