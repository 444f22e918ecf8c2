// SPDX-License-Identifier: Apache-2.0
// Multi-bit symbols on the range coder: bucketed values, unary counts, the signed fold.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "bitstream/range_coder.h"
#include "bitstream/raw_bits.h"

namespace tav {

inline constexpr int kBucketCount = 64;
// Values below this have a bucket; the 65th base closes the table.
inline constexpr int32_t kBucketLimit = 33972;

// Extra (raw) bits of each bucket.
extern const std::array<int32_t, kBucketCount> kBucketExtraBits;
// Base value of each bucket, with the closing base 33972 as entry 64.
extern const std::array<int32_t, kBucketCount + 1> kBucketBase;

// A BucketTree is 64 consecutive BitModels; entry 0 is never used, node n has children
// 2n and 2n + 1. A unary row is a run of consecutive BitModels.

// value is 0..33971. The bucket goes through the tree, the remainder to the raw bits.
void encodeValue(RangeEncoder& coder, RawBitWriter& raw, int32_t value, BitModel* tree);
// The bucket of a value of 0..33971 (bucket 0 for any other).
int valueBucket(int32_t value);
int32_t decodeValue(RangeDecoder& coder, RawBitReader& raw, BitModel* tree);

// n ones with row[0..n-1], then a zero with row[n].
void encodeUnary(RangeEncoder& coder, int n, BitModel* row);
// Reads at most limit + 1 bits (row[0..limit]): returns the count, or limit + 1 when
// row[limit] also gave a 1, which no valid stream of that context holds.
int decodeUnary(RangeDecoder& coder, BitModel* row, int limit);

// The bucketed value 0: six 0-bits and no raw bits; it ends 32x32 and 64x64 lists.
void encodeEndOfBlock(RangeEncoder& coder, BitModel* tree);

// encodeValue and encodeUnary on any coder with encodeBit (RangeEncoder, or one held
// for a block in HeldRangeEncoder).
template <typename Coder>
inline void encodeValueWith(Coder& coder, RawBitWriter& raw, int32_t value, BitModel* tree) {
  assert(value >= 0 && value < kBucketLimit);
  const int bucket = valueBucket(value);
  int node = 1;
  for (int level = 5; level >= 0; --level) {
    const int bit = (bucket >> level) & 1;
    coder.encodeBit(bit, tree[node]);
    node = 2 * node + bit;
  }
  const int extra = kBucketExtraBits[static_cast<size_t>(bucket)];
  if (extra >= 1) {
    raw.writeBits(static_cast<uint32_t>(value - kBucketBase[static_cast<size_t>(bucket)]), extra);
  }
}

template <typename Coder>
inline void encodeUnaryWith(Coder& coder, int n, BitModel* row) {
  for (int k = 0; k < n; ++k) coder.encodeBit(1, row[k]);
  coder.encodeBit(0, row[n]);
}

// 0 -> 0, d > 0 -> 2d, d < 0 -> -2d - 1.
constexpr int32_t mapSigned(int32_t d) { return d > 0 ? 2 * d : (d < 0 ? -2 * d - 1 : 0); }
constexpr int32_t unmapSigned(int32_t v) {
  if (v == 0) return 0;
  const int32_t t = v + 1;
  const int32_t h = t / 2;
  return (t & 1) ? h : -h;
}

}  // namespace tav
