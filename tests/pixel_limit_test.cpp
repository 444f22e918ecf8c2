// SPDX-License-Identifier: Apache-2.0
// The library's limits on pixels: the caller's own limit in encode and decode, and the empty
// picture, which is a bad argument in both forms of encode.
#include <gtest/gtest.h>
#include <tav/tav.hpp>

#include "imageio/test_picture.h"

namespace tav {
namespace {

// Pictures go through encode or decode, and the tests check the error kind and mostly the exact
// message too, so rewording a message breaks them. A 100x60 picture has 6000 pixels, which makes
// 6000 the smallest caller limit that passes and 5999 the largest that fails. Accepted results are
// compared with a run without options, so a limit may refuse a picture but not alter the output.
TEST(PixelLimit, AnEmptyPictureIsABadArgumentInBothFormsOfEncode) {
  const uint8_t pixel[3] = {1, 2, 3};
  struct Case {
    int width;
    int height;
  };
  // The product of -3 and 4 is -12, which becomes a huge count if made unsigned before the check,
  // so a negative side has to be reported as empty and not as beyond a limit.
  for (const Case c : {Case{0, 0}, Case{0, 5}, Case{7, 0}, Case{-3, 4}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    Image image;
    image.width = c.width;
    image.height = c.height;
    image.channels = 3;
    const Result<std::vector<uint8_t>> fromImage = encode(image);
    ASSERT_FALSE(fromImage);
    EXPECT_EQ(fromImage.error().kind, ErrorKind::kInvalidArgument);
    EXPECT_EQ(fromImage.error().message, "Error: a picture of " + std::to_string(c.width) + "x" +
                                             std::to_string(c.height) + " is empty");
    // The rvalue form may take the picture's contents, so it runs after the last other use of
    // image.
    const Result<std::vector<uint8_t>> moved = encode(std::move(image));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, ErrorKind::kInvalidArgument);
    // The pointer is valid here, which leaves the dimensions as the only bad argument.
    const Result<std::vector<uint8_t>> fromPointer = encode(pixel, c.width, c.height, 3);
    ASSERT_FALSE(fromPointer);
    EXPECT_EQ(fromPointer.error().kind, ErrorKind::kInvalidArgument);
  }
}

TEST(PixelLimit, EncodeRefusesPicturesBeyondTheCallersLimit) {
  const Image picture = makeTestPicture(100, 60, false, 3);
  const Result<std::vector<uint8_t>> unlimited = encode(picture);
  ASSERT_TRUE(unlimited);
  struct Case {
    uint64_t maxPixels;
    bool accepted;
  };
  // 0 and anything above the format's limit leave the format's limit in place.
  for (const Case c : {Case{0, true}, Case{6000, true}, Case{5999, false}, Case{1, false},
                       Case{kMaxPixels + 1, true}, Case{~uint64_t{0}, true}}) {
    SCOPED_TRACE(c.maxPixels);
    EncodeOptions options;
    options.maxPixels = c.maxPixels;
    for (int form = 0; form < 3; ++form) {
      // A fresh copy for each pass, because form 1 may empty it while picture is still needed by
      // the other forms and cases.
      Image copy = picture;
      const Result<std::vector<uint8_t>> file =
          form == 0   ? encode(picture, options)
          : form == 1 ? encode(std::move(copy), options)
                      : encode(picture.pixels.data(), 100, 60, 3, options);
      ASSERT_EQ(file.isOk(), c.accepted) << form;
      if (c.accepted) {
        EXPECT_EQ(*file, *unlimited);
      } else {
        EXPECT_EQ(file.error().kind, ErrorKind::kLimitExceeded);
        EXPECT_EQ(file.error().message, "Error: a picture of 100x60 is beyond the limit of " +
                                            std::to_string(c.maxPixels) + " pixels");
      }
    }
  }
}

TEST(PixelLimit, DecodeRefusesFilesClaimingMoreThanTheCallersLimit) {
  // Encoded without a caller limit, so a refusal below can only come from decode.
  const Result<std::vector<uint8_t>> file = encode(makeTestPicture(100, 60, true, 4));
  ASSERT_TRUE(file);
  const Result<Image> unlimited = decode(*file);
  ASSERT_TRUE(unlimited);
  struct Case {
    uint64_t maxPixels;
    bool accepted;
  };
  // 100 equals the width alone, so a check of one side instead of the product would wrongly accept
  // it.
  for (const Case c : {Case{0, true}, Case{6000, true}, Case{5999, false}, Case{100, false},
                       Case{kMaxPixels + 7, true}}) {
    SCOPED_TRACE(c.maxPixels);
    DecodeOptions options;
    options.maxPixels = c.maxPixels;
    const Result<Image> decoded = decode(*file, options);
    ASSERT_EQ(decoded.isOk(), c.accepted);
    if (c.accepted) {
      // Compared with another decode and not with the source picture, so the test does not depend
      // on lossless coding.
      EXPECT_EQ(decoded->pixels, unlimited->pixels);
    } else {
      EXPECT_EQ(decoded.error().kind, ErrorKind::kLimitExceeded);
      EXPECT_EQ(decoded.error().message,
                "Error: TAV file claims a picture of 100x60, beyond the limit of " +
                    std::to_string(c.maxPixels) + " pixels");
    }
  }
}

}  // namespace
}  // namespace tav
