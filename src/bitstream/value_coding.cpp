// SPDX-License-Identifier: Apache-2.0
// Bucketed values through a six-level tree plus raw remainders, and unary counts.
#include "bitstream/value_coding.h"

#include <algorithm>

namespace tav {

// Splits an integer into a bucket, sent as six adaptive bits down a tree of models, and an offset
// inside that bucket, sent as plain bits to the second stream. The two tables here drive both
// directions, so encoder and decoder must share them exactly. Each coded bit also adapts its
// model, so the decoder has to make the same calls in the same order, with models that began in
// the same state.
constexpr std::array<int32_t, kBucketCount> kBucketExtraBits = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,            // 0..11
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,            // 12..23
    2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,            // 24..35
    3,  3,  3,  3,  3,  3,  3,  3,                            // 36..43
    4,  4,  4,  4,                                            // 44..47
    5,  5,  5,                                                // 48..50
    6,  6,  7,  7,  8,  8,  9,  9,                            // 51..58
    10, 11, 12, 13, 14,                                       // 59..63
};

// Each base is the previous one plus 2 to the power of that bucket's extra bits, so buckets meet
// without gaps: bucket 44 starts at 148, has 4 extra bits and ends before 164.
constexpr std::array<int32_t, kBucketCount + 1> kBucketBase = {
    0,    1,    2,    3,    4,    5,     6,     7,     8,     9,     10,   11,  12,
    14,   16,   18,   20,   22,   24,    26,    28,    30,    32,    34,   36,  40,
    44,   48,   52,   56,   60,   64,    68,    72,    76,    80,    84,   92,  100,
    108,  116,  124,  132,  140,  148,   164,   180,   196,   212,   244,  276, 308,
    372,  436,  564,  692,  948,  1204,  1716,  2228,  3252,  5300,  9396, 17588, 33972,
};

namespace {

// The first bucket whose end (the next base) lies above value; a value outside
// 0..33971 falls to bucket 0, whose path the decoder reads as 0.
int searchBucket(int32_t value) {
  // The search starts at entry 1, so its offset is the bucket itself: for 150 the first larger
  // base is 164, entry 45, giving bucket 44.
  const auto end = std::upper_bound(kBucketBase.begin() + 1, kBucketBase.end(), value);
  if (end == kBucketBase.end()) return 0;
  return static_cast<int>(end - (kBucketBase.begin() + 1));
}

// Runs and DC differences are nearly always small: their buckets are looked up.
constexpr int32_t kTabledValues = 4096;
constexpr std::array<uint8_t, kTabledValues> kBucketOfSmall = [] {
  std::array<uint8_t, kTabledValues> table{};
  int bucket = 0;
  // Values ascend, so the bucket only ever moves forward and one pass fills the table.
  for (int32_t value = 0; value < kTabledValues; ++value) {
    while (kBucketBase[static_cast<size_t>(bucket) + 1] <= value) ++bucket;
    table[static_cast<size_t>(value)] = static_cast<uint8_t>(bucket);
  }
  return table;
}();

}  // namespace

int valueBucket(int32_t value) {
  if (value >= 0 && value < kTabledValues) return kBucketOfSmall[static_cast<size_t>(value)];
  return searchBucket(value);
}

void encodeValue(RangeEncoder& coder, RawBitWriter& raw, int32_t value, BitModel* tree) {
  encodeValueWith(coder, raw, value, tree);
}

int32_t decodeValue(RangeDecoder& coder, RawBitReader& raw, BitModel* tree) {
  int node = 1;
  for (int i = 0; i < 6; ++i) node = 2 * node + coder.decodeBit(tree[node]);
  // Six steps from node 1 end at 64..127; bucket 44 ends at node 108.
  const auto bucket = static_cast<size_t>(node - kBucketCount);
  const int extra = kBucketExtraBits[bucket];
  int32_t value = kBucketBase[bucket];
  // readBits needs at least 1 bit, so the single-value buckets 0..11 must skip it.
  if (extra >= 1) value += static_cast<int32_t>(raw.readBits(extra));
  return value;
}

void encodeUnary(RangeEncoder& coder, int n, BitModel* row) { encodeUnaryWith(coder, n, row); }

int decodeUnary(RangeDecoder& coder, BitModel* row, int limit) {
  // The cap keeps a damaged run of ones from walking past the row's models.
  for (int k = 0; k <= limit; ++k) {
    if (coder.decodeBit(row[k]) == 0) return k;
  }
  return limit + 1;
}

void encodeEndOfBlock(RangeEncoder& coder, BitModel* tree) {
  // Bucket 0 is the leftmost path, nodes 1, 2, 4, 8, 16 and 32, so decodeValue returns 0 here.
  for (int node = 1; node < kBucketCount; node *= 2) coder.encodeBit(0, tree[node]);
}

}  // namespace tav
