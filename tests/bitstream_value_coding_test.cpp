// SPDX-License-Identifier: Apache-2.0
// Bucketed values, unary counts and the signed fold on top of the range coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bitstream/value_coding.h"

namespace tav {
namespace {

// After one coded bit a fresh model (2048) becomes 2111 for a 1 and 1984 for a 0, so the
// models left behind tell which nodes were used and with which bit.
constexpr BitModel kAfterOne = BitModel::withProbability(2111);
constexpr BitModel kAfterZero = BitModel::withProbability(1984);

using Tree = std::array<BitModel, kBucketCount>;

// Slot 0 of the array is no node: the walk starts at node 1 and doubles, so six levels stay within
// nodes 1 to 63. The tests compare whole trees, so slot 0 is expected to keep its start value too.
Tree freshTree() {
  Tree tree;
  tree.fill(kBitModelStart);
  return tree;
}

// Each base is the sum of the widths before it, a bucket with e extra bits covering 2^e values.
// Twelve buckets of width 1 put bucket 12 at 12, and twelve of width 2 then put bucket 24 at 12 +
// 24 = 36.
TEST(BitstreamValueCoding, BasesFollowFromTheExtraBits) {
  int32_t base = 0;
  for (int i = 0; i < kBucketCount; ++i) {
    ASSERT_EQ(kBucketBase[i], base) << "bucket " << i;
    base += int32_t{1} << kBucketExtraBits[i];
  }
  // The base table has one entry more than there are buckets. It closes the last one: 17588 +
  // 16384 = 33972, the first value that no bucket holds.
  EXPECT_EQ(kBucketBase[kBucketCount], base);
  EXPECT_EQ(base, kBucketLimit);

  // The groups of the format: first bucket, extra bits, base of the first bucket.
  const int groups[][3] = {{0, 0, 0},      {12, 1, 12},     {24, 2, 36},     {36, 3, 84},
                           {44, 4, 148},   {48, 5, 212},    {51, 6, 308},    {53, 7, 436},
                           {55, 8, 692},   {57, 9, 1204},   {59, 10, 2228},  {60, 11, 3252},
                           {61, 12, 5300}, {62, 13, 9396},  {63, 14, 17588}};
  // The running sum above accepts any widths that agree with their bases, so these fixed rows are
  // what ties both tables to the format.
  for (const auto& group : groups) {
    EXPECT_EQ(kBucketExtraBits[group[0]], group[1]) << "bucket " << group[0];
    EXPECT_EQ(kBucketBase[group[0]], group[2]) << "bucket " << group[0];
  }
}

// A case holds when value equals the bucket's base plus rawValue. For 211, bucket 47 starts at 148
// + 3 * 16 = 196, and 196 + 15 = 211.
struct BucketCase {
  int32_t value;
  int bucket;
  int rawBitCount;
  uint32_t rawValue;
};

TEST(BitstreamValueCoding, BucketCodes) {
  const BucketCase cases[] = {
      {0, 0, 0, 0},         {11, 11, 0, 0},        {12, 12, 1, 0},     {13, 12, 1, 1},
      {14, 13, 1, 0},       {35, 23, 1, 1},        {36, 24, 2, 0},     {211, 47, 4, 15},
      {2228, 59, 10, 0},    {17587, 62, 13, 8191}, {17588, 63, 14, 0}, {33971, 63, 14, 16383},
  };
  for (const BucketCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    Tree tree = freshTree();
    RangeEncoder encoder;
    RawBitWriter raw;
    encoder.start();
    encodeValue(encoder, raw, c.value, tree.data());

    // Exactly the six nodes on the bucket's path, most significant bit first.
    Tree expected = freshTree();
    // The walk takes the bucket's bits from the top and names the next node after them. Bucket 47
    // is 101111, so it visits nodes 1, 3, 6, 13, 27 and 55. The node computed after level 0 is 64
    // or more and is not used as an index.
    for (int level = 5, node = 1; level >= 0; --level) {
      const int bit = (c.bucket >> level) & 1;
      expected[node] = bit ? kAfterOne : kAfterZero;
      node = 2 * node + bit;
    }
    EXPECT_EQ(tree, expected);

    EXPECT_EQ(raw.bitPosition(), static_cast<uint64_t>(c.rawBitCount));
    // A reader of its own looks at the remainder, so the one that decodes below still starts at
    // bit 0.
    if (c.rawBitCount > 0) {
      RawBitReader check(raw.bytes());
      EXPECT_EQ(check.readBits(c.rawBitCount), c.rawValue);
    }

    encoder.flush();
    Tree decodeTree = freshTree();
    RangeDecoder decoder;
    decoder.start(encoder.bytes());
    RawBitReader reader(raw.bytes());
    EXPECT_EQ(decodeValue(decoder, reader, decodeTree.data()), c.value);
    // The decoder has to adapt its models exactly as the encoder did, or the next symbol would be
    // decoded with other probabilities than it was coded with.
    EXPECT_EQ(decodeTree, tree);
  }
}

TEST(BitstreamValueCoding, TreePathsOfTheFormatExamples) {
  // 11 is bucket 11: tree bits 0, 0, 1, 0, 1, 1 at nodes 1, 2, 4, 9, 18, 37.
  Tree tree = freshTree();
  RangeEncoder encoder;
  RawBitWriter raw;
  encoder.start();
  encodeValue(encoder, raw, 11, tree.data());
  EXPECT_EQ(tree[1], kAfterZero);
  EXPECT_EQ(tree[2], kAfterZero);
  EXPECT_EQ(tree[4], kAfterOne);
  EXPECT_EQ(tree[9], kAfterZero);
  EXPECT_EQ(tree[18], kAfterOne);
  EXPECT_EQ(tree[37], kAfterOne);

  // 33971: six 1-bits at nodes 1, 3, 7, 15, 31, 63, then 14 raw 1-bits.
  tree = freshTree();
  // The encoder runs on without a restart, as only the models and the raw bits are looked at here.
  // The raw writer is new so that the 14 bits begin at the start of a byte.
  RawBitWriter raw2;
  encodeValue(encoder, raw2, 33971, tree.data());
  for (const int node : {1, 3, 7, 15, 31, 63}) EXPECT_EQ(tree[node], kAfterOne) << node;
  // Fourteen 1-bits fill the first byte and the low six bits of the second, and the padding leaves
  // its top two bits 0, hence 0x3F. This fixes the order as lowest bit first.
  raw2.alignToByte();
  EXPECT_EQ(std::vector<uint8_t>(raw2.bytes().begin(), raw2.bytes().end()),
            (std::vector<uint8_t>{0xFF, 0x3F}));
}

TEST(BitstreamValueCoding, EndOfBlockIsTheValueZero) {
  Tree byValue = freshTree();
  Tree byEnd = freshTree();
  RangeEncoder a;
  RangeEncoder b;
  RawBitWriter raw;
  a.start();
  b.start();
  // Repeating the symbol compares the two calls on adapted models as well, not only on fresh ones.
  for (int i = 0; i < 50; ++i) {
    encodeValue(a, raw, 0, byValue.data());
    encodeEndOfBlock(b, byEnd.data());
  }
  EXPECT_EQ(raw.bitPosition(), 0u);
  EXPECT_EQ(byValue, byEnd);
  a.flush();
  b.flush();
  EXPECT_TRUE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end()));
}

#ifdef NDEBUG
// This is built only with NDEBUG, which also turns assert() off. The value passed is the first one
// past the last bucket, and it must leave the same models as a 0 and no raw bits.
TEST(BitstreamValueCoding, ValueWithoutBucketCodesAsZero) {
  Tree tree = freshTree();
  RangeEncoder encoder;
  RawBitWriter raw;
  encoder.start();
  encodeValue(encoder, raw, kBucketLimit, tree.data());
  Tree zero = freshTree();
  RangeEncoder other;
  other.start();
  encodeValue(other, raw, 0, zero.data());
  EXPECT_EQ(tree, zero);
  EXPECT_EQ(raw.bitPosition(), 0u);
}
#endif

TEST(BitstreamValueCoding, UnaryCounts) {
  struct Case {
    int n;
    std::vector<BitModel> row;  // the row afterwards, with one spare model at the end
  };
  const Case cases[] = {
      {0, {kAfterZero, kBitModelStart}},
      {3, {kAfterOne, kAfterOne, kAfterOne, kAfterZero, kBitModelStart}},
  };
  for (const Case& c : cases) {
    // The row is one model longer than the n + 1 that a count of n uses, so a coder that touches
    // one too many shows in the comparison.
    std::vector<BitModel> row(c.row.size(), kBitModelStart);
    RangeEncoder encoder;
    encoder.start();
    encodeUnary(encoder, c.n, row.data());
    EXPECT_EQ(row, c.row) << "n = " << c.n;
    encoder.flush();

    std::vector<BitModel> decodeRow(c.row.size(), kBitModelStart);
    RangeDecoder decoder;
    decoder.start(encoder.bytes());
    EXPECT_EQ(decodeUnary(decoder, decodeRow.data(), 10), c.n);
    EXPECT_EQ(decodeRow, c.row);
  }
}

// A count of 6 is coded as six 1-bits and a 0. With a limit of 3 the decoder reads row[0] to
// row[3], finds no 0 and returns 4, one more than the limit, which is how a caller can tell damage
// from a count. The models after row[3] must stay fresh.
TEST(BitstreamValueCoding, UnaryDecodeStopsAtItsLimit) {
  std::vector<BitModel> row(8, kBitModelStart);
  RangeEncoder encoder;
  encoder.start();
  encodeUnary(encoder, 6, row.data());
  encoder.flush();

  std::vector<BitModel> decodeRow(8, kBitModelStart);
  RangeDecoder decoder;
  decoder.start(encoder.bytes());
  EXPECT_EQ(decodeUnary(decoder, decodeRow.data(), 3), 4);  // row[3] gave a 1: damaged
  EXPECT_EQ(decodeRow, (std::vector<BitModel>{kAfterOne, kAfterOne, kAfterOne, kAfterOne,
                                              kBitModelStart, kBitModelStart, kBitModelStart,
                                              kBitModelStart}));
}

TEST(BitstreamValueCoding, SignedFold) {
  const int32_t pairs[][2] = {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {2, 4}, {-16320, 32639},
                              {16320, 32640}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(mapSigned(pair[0]), pair[1]);
    EXPECT_EQ(unmapSigned(pair[1]), pair[0]);
  }
  // Starting from the folded side covers every value that has a bucket, and shows that no two of
  // them unfold to the same signed number.
  for (int32_t v = 0; v < kBucketLimit; ++v) ASSERT_EQ(mapSigned(unmapSigned(v)), v);
  static_assert(unmapSigned(mapSigned(-7)) == -7);
}

// Values of every bucket, interleaved with unary counts, through several trees; the raw
// remainders sit back to back in one raw-bit stream across all byte boundaries.
TEST(BitstreamValueCoding, RandomRoundTrip) {
  constexpr int kTrees = 5;
  constexpr int kSymbols = 60000;
  std::mt19937 rng(99);
  std::vector<int32_t> values(kSymbols);
  std::vector<int> trees(kSymbols);
  for (int i = 0; i < kSymbols; ++i) {
    // Drawing the bucket first gives narrow buckets as many symbols as wide ones. Drawn evenly
    // over all values, almost half would fall in bucket 63 alone.
    const int bucket = static_cast<int>(rng() % kBucketCount);
    const int32_t span = int32_t{1} << kBucketExtraBits[bucket];
    values[i] = kBucketBase[bucket] + static_cast<int32_t>(rng() % static_cast<uint32_t>(span));
    trees[i] = static_cast<int>(rng() % kTrees);
  }

  std::vector<Tree> encodeTrees(kTrees, freshTree());
  std::vector<BitModel> encodeRow(20, kBitModelStart);
  RangeEncoder encoder;
  RawBitWriter raw;
  encoder.start();
  uint64_t rawBits = 0;
  for (int i = 0; i < kSymbols; ++i) {
    encodeValue(encoder, raw, values[i], encodeTrees[trees[i]].data());
    encodeUnary(encoder, values[i] % 16, encodeRow.data());
    // The bucket is found again from the value alone: upper_bound gives the first base above it,
    // and the bucket is the one before. For 13 that base is 14 at index 13, so the bucket is 12.
    // The closing entry of the table makes this work for the last bucket too.
    const int bucket = static_cast<int>(
        std::upper_bound(kBucketBase.begin(), kBucketBase.end(), values[i]) - kBucketBase.begin() - 1);
    rawBits += static_cast<uint64_t>(kBucketExtraBits[bucket]);
  }
  encoder.flush();
  EXPECT_EQ(raw.bitPosition(), rawBits);

  std::vector<Tree> decodeTrees(kTrees, freshTree());
  std::vector<BitModel> decodeRow(20, kBitModelStart);
  RangeDecoder decoder;
  decoder.start(encoder.bytes());
  RawBitReader reader(raw.bytes());
  for (int i = 0; i < kSymbols; ++i) {
    ASSERT_EQ(decodeValue(decoder, reader, decodeTrees[trees[i]].data()), values[i]) << i;
    // The limit 15 is the largest count coded here. Its closing 0 sits at row[15], which the
    // decoder still reads, so 15 comes back as a count and not as damage.
    ASSERT_EQ(decodeUnary(decoder, decodeRow.data(), 15), values[i] % 16) << i;
  }
  EXPECT_EQ(decodeTrees, encodeTrees);
  // Equal models and values do not show where the decoder stopped, so both streams must also be
  // used up exactly, with no read past their ends.
  EXPECT_EQ(decoder.bytesConsumed(), encoder.byteCount());
  EXPECT_EQ(reader.bitPosition(), rawBits);
  EXPECT_FALSE(reader.overrun());
  EXPECT_FALSE(decoder.overrun());
}

}  // namespace
}  // namespace tav
