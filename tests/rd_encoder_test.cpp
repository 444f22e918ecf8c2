// The searching encoder: its files decode to exactly what it reconstructed, with only the
// block geometry the standard encoder writes, and spend their bits where they pay.
#include <gtest/gtest.h>

#include <cmath>

#include "bitstream/codec_file.h"
#include "decoder/decode_image.h"
#include "decoder/model_tables.h"
#include "encoder/encode_image.h"
#include "encoder/rd_cost.h"
#include "encoder/rd_encoder.h"
#include "imageio/test_picture.h"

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

// Width and height of the plane coded at `index` (4:2:0: V, U, Y, alpha; 4:4:4: channels).
std::pair<int, int> codedPlaneSize(const DecodedPlanes& planes, int index) {
  if (planes.subsampled() && index < 2)
    return {(planes.width + 1) / 2, (planes.height + 1) / 2};
  return {planes.width, planes.height};
}

void expectStandardGeometry(const std::vector<PlacedBlock>& placed, const DecodedPlanes& planes) {
  for (const PlacedBlock& b : placed) {
    ASSERT_GE(b.mode, 0);
    ASSERT_LE(b.mode, 6);
    const auto [w, h] = codedPlaneSize(planes, b.plane);
    const int x0 = b.x / 64 * 64, y0 = b.y / 64 * 64;
    // Inside its superblock, on the cell grid.
    EXPECT_EQ(b.x % 8, 0);
    EXPECT_EQ(b.y % 8, 0);
    EXPECT_LE(b.x + b.size, x0 + 64);
    EXPECT_LE(b.y + b.size, y0 + 64);
    EXPECT_EQ(b.size, modeIsRepeat(b.mode) ? blockSizeOf(3 - b.mode) : blockSizeOf(6 - b.mode));
    if (b.size > 8) {
      EXPECT_LT(b.x + b.size, w) << b.x << "," << b.y << " size " << b.size;
      EXPECT_LT(b.y + b.size, h) << b.x << "," << b.y << " size " << b.size;
    }
  }
}

struct Geometry {
  int width, height;
};

TEST(SearchEncoder, WriteBackIsWhatTheDecoderReconstructs) {
  const Geometry sizes[] = {{1, 1},    {5, 3},    {16, 16},  {17, 17},  {63, 65},
                            {70, 10},  {129, 65}, {300, 200}, {139, 140}, {130, 130}};
  const int qualities[] = {1, 60, 200, 500, 1000};
  int round = 0;
  for (const Geometry& g : sizes) {
    for (int subsampling : {0, 1}) {
      for (bool alpha : {false, true}) {
        const int quality = qualities[round % 5];
        const int effort = 1 + round % kMaxEffort;
        const int matrix = round % 5;
        ++round;
        SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " s" << subsampling
                                          << " alpha " << alpha << " q" << quality << " e"
                                          << effort);
        const Image picture = makeTestPicture(g.width, g.height, alpha, round);
        std::vector<PlacedBlock> placed;
        Result<EncodedPicture> encoded = encodePictureSearched(
            picture, EncodeSettings{quality, subsampling, matrix, effort}, &placed);
        ASSERT_TRUE(encoded) << encoded.error().message;
        const DecodedPlanes decoded = decodeOrFail(encoded->file);
        ASSERT_EQ(decoded.channels, encoded->reconstruction.channels);
        for (int p = 0; p < decoded.channels; ++p)
          EXPECT_TRUE(decoded.plane(p) == encoded->reconstruction.plane(p)) << "plane " << p;
        expectStandardGeometry(placed, decoded);
        uint64_t blocks = 0;
        for (const auto& counts : decoded.modeCounts) {
          EXPECT_EQ(counts[kModeKeep], 0u);
          for (int mode = 0; mode < kModeKeep; ++mode) blocks += counts[mode];
        }
        EXPECT_EQ(blocks, placed.size());
      }
    }
  }
}

}  // namespace
}  // namespace tav
