// SPDX-License-Identifier: Apache-2.0
// The fast plane decoder against the plain one: the same planes from sound files and the
// same error from damaged ones.
#include <gtest/gtest.h>

#include <vector>

#include "bitstream/codec_file.h"
#include "damaged_files.h"
#include "decoder/decode_image.h"
#include "encoder/encode_image.h"
#include "imageio/test_picture.h"

namespace tav {
namespace {

void expectSameDecoding(const std::vector<uint8_t>& file) {
  Result<CodecFileView> view = parseCodecFile(file);
  if (!view) return;  // damage the container layer reports before any plane is read
  Result<DecodedPlanes> plain = decodePlanes(*view, false);
  Result<DecodedPlanes> fast = decodePlanes(*view, true);
  ASSERT_EQ(plain.isOk(), fast.isOk());
  if (!plain) {
    EXPECT_EQ(fast.error().message, plain.error().message);
    return;
  }
  ASSERT_EQ(fast->channels, plain->channels);
  for (int p = 0; p < plain->channels; ++p)
    ASSERT_TRUE(fast->plane(p) == plain->plane(p)) << "plane " << p;
  EXPECT_EQ(fast->modeCounts, plain->modeCounts);
}

std::vector<uint8_t> encodeOrFail(const Image& picture, int quality, int subsampling) {
  Result<EncodedPicture> encoded = encodePicture(picture, EncodeSettings{quality, subsampling, 0});
  EXPECT_TRUE(encoded) << encoded.error().message;
  return encoded ? encoded->file : std::vector<uint8_t>{};
}

TEST(FastDecoder, SamePlanesAsThePlainPath) {
  struct Geometry {
    int width, height;
  };
  const Geometry sizes[] = {{1, 1},    {9, 7},     {70, 10},  {65, 130}, {129, 65},
                            {200, 77}, {256, 192}, {333, 97}, {40, 300}};
  // Low qualities give sparse blocks, high ones long coefficient lists and raw remainders.
  const int qualities[] = {1, 20, 90, 200, 500, 1000};
  int round = 0;
  for (const Geometry& g : sizes) {
    for (int subsampling : {0, 1}) {
      const bool alpha = round % 2 == 1;
      const int quality = qualities[round % 6];
      ++round;
      SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " s" << subsampling
                                        << " alpha " << alpha << " q" << quality);
      expectSameDecoding(
          encodeOrFail(makeTestPicture(g.width, g.height, alpha, static_cast<uint32_t>(round)),
                       quality, subsampling));
    }
  }
}

TEST(FastDecoder, SameErrorsFromDamagedFiles) {
  const std::vector<uint8_t> sound = encodeOrFail(makeTestPicture(150, 90, true, 4), 400, 0);
  ASSERT_GT(sound.size(), 200u);
  const std::vector<std::vector<uint8_t>> damaged = testing::damagedCopies(sound, 150, 17);
  for (size_t trial = 0; trial < damaged.size(); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    expectSameDecoding(damaged[trial]);
  }
}

}  // namespace
}  // namespace tav
