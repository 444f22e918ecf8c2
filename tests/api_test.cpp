// SPDX-License-Identifier: Apache-2.0
// The public interface: values for every failure, and reentrant calls.
#include <tav/tav.hpp>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/parallel.h"
#include "imageio/test_picture.h"
#include "thread_count.h"

namespace tav {
namespace {

// Runs generated pictures through encode, decode, inspect and the row-wise Decoder, and compares
// bytes wherever two routes must agree. Several tests share one table of coding cases and one
// helper that encodes them, so a mismatch points to what the test varies, such as row order or
// thread count. Refusals are checked by error kind, and in places by exact message.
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
  // The two stream sizes plus 62 bytes must account for the whole file, so a byte that inspect
  // leaves uncounted fails here.
  EXPECT_EQ(62u + info->rangeStreamBytes + info->rawStreamBytes, file->size());
  Result<Image> decoded = decode(*file, DecodeOptions{true});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 45);
  EXPECT_EQ(decoded->channels, 4);
  // 45 x 31 x 4 = 5580 bytes: rows are packed with no padding between them.
  EXPECT_EQ(decoded->pixels.size(), 45u * 31 * 4);
}

TEST(Api, FailuresAreValues) {
  const uint8_t pixel[4] = {1, 2, 3, 4};
  // Reading error() directly relies on the call having failed. Here the channel count of 2 is what
  // gets refused, since the pointer and the sides are valid.
  EXPECT_EQ(encode(pixel, 1, 1, 2).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(encode(nullptr, 1, 1, 3).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(encode(pixel, 1, 0, 3).error().kind, ErrorKind::kInvalidArgument);
  // 400,000,000 pixels are claimed over a four-byte buffer, so the size has to be refused before
  // any pixel is read.
  EXPECT_EQ(encode(pixel, 20000, 20000, 3).error().kind, ErrorKind::kLimitExceeded);
  // Matrix 5 is one past the last index that has a name, as the matrixName checks below show.
  EXPECT_EQ(encode(pixel, 1, 1, 3, EncodeOptions{200, false, 5}).error().kind,
            ErrorKind::kInvalidArgument);
  const std::vector<uint8_t> junk(100, 0x5A);
  EXPECT_FALSE(decode(junk));
  EXPECT_FALSE(inspect(std::span<const uint8_t>()));
  // Comparing with a std::string goes by characters, not by pointer.
  EXPECT_EQ(matrixName(4), std::string("BT.2020 LIMITED RANGE"));
  EXPECT_EQ(matrixName(5), nullptr);
}

TEST(Api, TwoThreadsGetTheBytesOfOneAfterAnother) {
  const Image a = makeTestPicture(300, 200, false, 1);
  const Image b = makeTestPicture(200, 300, true, 2);
  const auto fileA = encode(a, EncodeOptions{200, false, 0});
  const auto fileB = encode(b, EncodeOptions{500, true, 1});
  ASSERT_TRUE(fileA && fileB);
  // The results start as errors so that the threads have something to assign to, and a result that
  // was never assigned fails the assertion after the joins.
  Result<std::vector<uint8_t>> threadA = Error{ErrorKind::kIo, ""};
  Result<std::vector<uint8_t>> threadB = Error{ErrorKind::kIo, ""};
  Result<Image> decodedA = Error{ErrorKind::kIo, ""};
  Result<Image> decodedB = Error{ErrorKind::kIo, ""};
  // Each thread encodes one picture and decodes the file of the other, so the two calls in flight
  // differ in size, channels and options. The threads share only inputs they read; each writes its
  // own pair of results.
  std::thread first([&] {
    threadA = encode(a, EncodeOptions{200, false, 0});
    decodedA = decode(*fileB);
  });
  std::thread second([&] {
    threadB = encode(b, EncodeOptions{500, true, 1});
    decodedB = decode(*fileA);
  });
  // Both joins must come before the results are read, as nothing else orders the threads' writes
  // with this one.
  first.join();
  second.join();
  ASSERT_TRUE(threadA && threadB && decodedA && decodedB);
  EXPECT_EQ(*threadA, *fileA);
  EXPECT_EQ(*threadB, *fileB);
  EXPECT_EQ(decodedA->pixels, decode(*fileB)->pixels);
  EXPECT_EQ(decodedB->pixels, decode(*fileA)->pixels);
}

// One row of the table below; name is only used to label failures through SCOPED_TRACE.
struct CodingCase {
  const char* name;
  int width;
  int height;
  bool alpha;
  bool subsampling;
  int effort;
  bool postFilter;
};

// The sides are chosen so that blocks do not fit evenly: 151 x 99 with subsampling, for example,
// gives chroma planes of 76 x 50, rounded up.
const CodingCase kCodingCases[] = {
    {"4:4:4", 150, 97, false, false, 0, false},
    {"4:4:4 alpha, post-filter", 130, 70, true, false, 0, true},
    {"4:2:0 odd sides, post-filter", 151, 99, false, true, 0, true},
    {"4:2:0 alpha", 90, 131, true, true, 0, false},
    {"effort 3, 4:4:4", 70, 50, false, false, 3, false},
};

// Encodes the case's picture with everything fixed except the thread count, so two calls for one
// case are expected to give equal bytes. It uses EXPECT because ASSERT needs a function returning
// void; after a failed encode it returns an empty vector and the caller carries on with that.
std::vector<uint8_t> encodedCase(const CodingCase& c, int threads = 0) {
  const Image picture = makeTestPicture(c.width, c.height, c.alpha, 5);
  EncodeOptions options;
  options.quality = 250;
  options.subsampling = c.subsampling;
  options.effort = c.effort;
  options.threads = threads;
  Result<std::vector<uint8_t>> file = encode(picture, options);
  EXPECT_TRUE(file) << file.error().message;
  return file ? *file : std::vector<uint8_t>{};
}

// A writer may ask for the rows in any order (BMP goes bottom-up): each is the picture's.
TEST(Api, DecoderRowsAreThoseOfThePicture) {
  for (const CodingCase& c : kCodingCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = encodedCase(c);
    DecodeOptions options;
    options.postFilter = c.postFilter;
    // The decode in one call is the reference for the rows and for picture() below.
    const Result<Image> whole = decode(file, options);
    ASSERT_TRUE(whole);
    Result<Decoder> decoder = Decoder::open(file, options);
    ASSERT_TRUE(decoder) << decoder.error().message;
    const FileInfo& info = decoder->info();
    ASSERT_EQ(info.width, c.width);
    ASSERT_EQ(info.height, c.height);
    ASSERT_EQ(info.channels, c.alpha ? 4 : 3);
    const size_t rowBytes = static_cast<size_t>(c.width) * info.channels;
    // The 0xEE fill makes a row that reports success without writing its bytes show up in the
    // comparison.
    std::vector<uint8_t> rows(whole->pixels.size(), 0xEE);
    // Going from the last row to the first proves that a row does not depend on the ones above it
    // having been asked for.
    for (int y = c.height - 1; y >= 0; --y)
      ASSERT_TRUE(decoder->row(y, rows.data() + y * rowBytes));
    EXPECT_EQ(rows, whole->pixels);
    // Rows outside the picture write nothing.
    std::vector<uint8_t> untouched(rowBytes, 0xEE);
    EXPECT_FALSE(decoder->row(-1, untouched.data()));
    EXPECT_FALSE(decoder->row(c.height, untouched.data()));
    EXPECT_FALSE(decoder->row(0, nullptr));
    EXPECT_EQ(untouched, std::vector<uint8_t>(rowBytes, 0xEE));
    // The whole picture uses the decoder up.
    Result<Image> picture = decoder->picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixels, whole->pixels);
    EXPECT_FALSE(decoder->row(0, untouched.data()));
    EXPECT_EQ(decoder->picture().error().kind, ErrorKind::kInvalidArgument);
  }
}

// Every block of every plane is counted, in coding order, with the plane's own size.
TEST(Api, DecoderCountsTheBlocksOfEachPlane) {
  for (const CodingCase& c : kCodingCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = encodedCase(c);
    Result<Decoder> decoder = Decoder::open(file);
    ASSERT_TRUE(decoder);
    const std::span<const PlaneBlocks> planes = decoder->planeBlocks();
    ASSERT_EQ(planes.size(), c.alpha ? 4u : 3u);
    for (size_t index = 0; index < planes.size(); ++index) {
      // Planes 0 and 1 are the ones that subsampling halves; plane 2 and the alpha plane keep the
      // full size. Odd sides round up: 151 becomes 76.
      const bool chroma = c.subsampling && index < 2;
      EXPECT_EQ(planes[index].width, chroma ? (c.width + 1) / 2 : c.width) << index;
      EXPECT_EQ(planes[index].height, chroma ? (c.height + 1) / 2 : c.height) << index;
      // Cells (8x8) covered by blocks of modes 0..6 tile at most the plane's superblocks.
      constexpr uint64_t kCells[] = {1, 4, 16, 1, 4, 16, 64};
      uint64_t cells = 0;
      // kCells has seven entries, so kBlockModeKeep must not exceed 7 or this reads past the
      // table. Blocks of that mode are not added, which is why the sum is held only to an upper
      // bound.
      for (int mode = 0; mode < kBlockModeKeep; ++mode)
        cells += planes[index].modes[static_cast<size_t>(mode)] * kCells[mode];
      // Sides round up to whole 64-pixel superblocks of 64 cells each: a 151 x 99 plane has 3 x 2
      // = 6 of them, so at most 384 cells.
      const uint64_t superblocks = static_cast<uint64_t>((planes[index].width + 63) / 64) *
                                   static_cast<uint64_t>((planes[index].height + 63) / 64);
      EXPECT_GT(cells, 0u) << index;
      EXPECT_LE(cells, superblocks * 64) << index;
    }
  }
}

// A call's thread count is its own: the runtime's count set elsewhere does not change it,
// and neither changes the bytes.
TEST(Api, ThreadCountIsTheCallsOwnAndKeepsTheBytes) {
  for (const CodingCase& c : kCodingCases) {
    SCOPED_TRACE(c.name);
    // Encoded with the default thread count of 0, before the runtime's count is changed below.
    const std::vector<uint8_t> reference = encodedCase(c);
    DecodeOptions options;
    options.postFilter = c.postFilter;
    const Result<Image> picture = decode(reference, options);
    ASSERT_TRUE(picture);
    for (const int threads : {1, 2, 5}) {
      SCOPED_TRACE(threads);
      // Picked to differ from the call's own count: 4 against 1, and 1 against 2 or 5.
      const testing::ThreadCount runtime(threads == 1 ? 4 : 1);
      EXPECT_EQ(encodedCase(c, threads), reference);
      options.threads = threads;
      const Result<Image> decoded = decode(reference, options);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->pixels, picture->pixels);
    }
  }
}

TEST(Api, ParallelRangesTakeTheCallsThreadCount) {
  // With the runtime at 1, a worker count of 0 is expected to yield one part, while 3 and 8 must
  // still be honoured.
  const testing::ThreadCount runtime(1);
  for (const int workers : {0, 1, 3, 8}) {
    SCOPED_TRACE(workers);
    std::set<int> parts;
    std::vector<int> covered(100, 0);
    // Each part writes only its own items; the set is filled after the threads are done.
    std::vector<int> partOf(100, -1);
    // The unlocked increments depend on the ranges being disjoint. A gap would leave a 0 in
    // covered and an overlap would push an entry above 1.
    parallelRanges(100, 1, [&](int part, ptrdiff_t begin, ptrdiff_t end) {
      for (ptrdiff_t i = begin; i < end; ++i) {
        ++covered[static_cast<size_t>(i)];
        partOf[static_cast<size_t>(i)] = part;
      }
    }, workers);
    for (const int part : partOf) parts.insert(part);
    EXPECT_EQ(covered, std::vector<int>(100, 1));
    // Counts distinct part numbers that received items, so with 8 workers each of the 8 parts must
    // get at least one of the 100 items.
    EXPECT_EQ(static_cast<int>(parts.size()), workers == 0 ? 1 : workers);
  }
}

TEST(Api, NegativeThreadCountsAreRefused) {
  const Image picture = makeTestPicture(16, 16, false, 1);
  EncodeOptions encodeOptions;
  encodeOptions.threads = -1;
  const Result<std::vector<uint8_t>> file = encode(picture, encodeOptions);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(file.error().message, "Error: a thread count of -1 (0 or more are)");
  // The decode below needs a valid file, so that the thread count is the only thing left to
  // refuse.
  const Result<std::vector<uint8_t>> good = encode(picture);
  ASSERT_TRUE(good);
  DecodeOptions decodeOptions;
  decodeOptions.threads = -3;
  const Result<Image> decoded = decode(*good, decodeOptions);
  ASSERT_FALSE(decoded);
  // The text is compared in full, so rewording the message means changing this test as well.
  EXPECT_EQ(decoded.error().message, "Error: a thread count of -3 (0 or more are)");
}

// inspect holds a file to the caller's limit with decode's own line.
TEST(Api, InspectRefusesFilesBeyondTheCallersLimit) {
  const Result<std::vector<uint8_t>> file = encode(makeTestPicture(100, 60, false, 3));
  ASSERT_TRUE(file);
  // 100 x 60 is 6000 pixels, so the limits include the exact size and one pixel less. The test
  // does not say which limits pass, only that inspect and decode agree.
  for (const uint64_t limit : {uint64_t{0}, uint64_t{6000}, uint64_t{5999}}) {
    SCOPED_TRACE(limit);
    DecodeOptions options;
    options.maxPixels = limit;
    const Result<FileInfo> info = inspect(*file, limit);
    const Result<Image> decoded = decode(*file, options);
    // Stops the test on disagreement, because the error comparison below may read decoded.error()
    // only if decode failed too.
    ASSERT_EQ(info.isOk(), decoded.isOk());
    if (!info) {
      EXPECT_EQ(info.error().kind, ErrorKind::kLimitExceeded);
      EXPECT_EQ(info.error().message, decoded.error().message);
    }
  }
}

}  // namespace
}  // namespace tav
