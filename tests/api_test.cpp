// SPDX-License-Identifier: Apache-2.0
// The public interface: values for every failure, and reentrant calls.
#include <tav/tav.h>

#include <gtest/gtest.h>

#include <thread>

#include "imageio/test_picture.h"

namespace tav {
namespace {

TEST(Api, RoundTripAndInspect) {
  const Image picture = makeTestPicture(45, 31, true, 2);
  Result<std::vector<uint8_t>> file = encode(picture, EncodeOptions{300, true, 3});
  ASSERT_TRUE(file) << file.error().message;
  Result<FileInfo> info = inspect(*file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 45);
  EXPECT_EQ(info->height, 31);
  EXPECT_EQ(info->channels, 4);
  EXPECT_TRUE(info->alpha);
  EXPECT_EQ(info->quality, 300);
  EXPECT_TRUE(info->subsampling);
  EXPECT_EQ(info->matrix, 3);
  EXPECT_EQ(62u + info->rangeStreamBytes + info->rawStreamBytes, file->size());
  Result<Image> decoded = decode(*file, DecodeOptions{true});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 45);
  EXPECT_EQ(decoded->channels, 4);
  EXPECT_EQ(decoded->pixels.size(), 45u * 31 * 4);
}

TEST(Api, FailuresAreValues) {
  const uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_EQ(encode(pixel, 1, 1, 2).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(encode(nullptr, 1, 1, 3).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(encode(pixel, 1, 0, 3).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(encode(pixel, 20000, 20000, 3).error().kind, ErrorKind::kLimitExceeded);
  EXPECT_EQ(encode(pixel, 1, 1, 3, EncodeOptions{200, false, 5}).error().kind,
            ErrorKind::kInvalidArgument);
  const std::vector<uint8_t> junk(100, 0x5A);
  EXPECT_FALSE(decode(junk));
  EXPECT_FALSE(inspect(std::span<const uint8_t>()));
  EXPECT_EQ(matrixName(4), std::string("BT.2020 LIMITED RANGE"));
  EXPECT_EQ(matrixName(5), nullptr);
}

TEST(Api, TwoThreadsGetTheBytesOfOneAfterAnother) {
  const Image a = makeTestPicture(300, 200, false, 1);
  const Image b = makeTestPicture(200, 300, true, 2);
  const auto fileA = encode(a, EncodeOptions{200, false, 0});
  const auto fileB = encode(b, EncodeOptions{500, true, 1});
  ASSERT_TRUE(fileA && fileB);
  Result<std::vector<uint8_t>> threadA = Error{ErrorKind::kIo, ""};
  Result<std::vector<uint8_t>> threadB = Error{ErrorKind::kIo, ""};
  Result<Image> decodedA = Error{ErrorKind::kIo, ""};
  Result<Image> decodedB = Error{ErrorKind::kIo, ""};
  std::thread first([&] {
    threadA = encode(a, EncodeOptions{200, false, 0});
    decodedA = decode(*fileB);
  });
  std::thread second([&] {
    threadB = encode(b, EncodeOptions{500, true, 1});
    decodedB = decode(*fileA);
  });
  first.join();
  second.join();
  ASSERT_TRUE(threadA && threadB && decodedA && decodedB);
  EXPECT_EQ(*threadA, *fileA);
  EXPECT_EQ(*threadB, *fileB);
  EXPECT_EQ(decodedA->pixels, decode(*fileB)->pixels);
  EXPECT_EQ(decodedB->pixels, decode(*fileA)->pixels);
}

}  // namespace
}  // namespace tav
