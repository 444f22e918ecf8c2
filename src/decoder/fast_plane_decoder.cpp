// SPDX-License-Identifier: Apache-2.0
// The plane decoder's fast path: the bit coder kept in locals through each superblock, levels
// dequantised as they are read into a buffer that stays zero elsewhere, and stores with the
// channel count fixed. It reads, checks and writes exactly what the plain path does.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "bitstream/value_coding.h"
#include "format/block_access_fast.h"
#include "decoder/plane_decoder.h"
#include "format/block_access.h"
#include "transform/dct.h"
#include "format/zigzag.h"

namespace tav {
namespace {

// The RangeDecoder's state in locals for the length of a superblock; handed back on exit.
// Bit for bit the rules of RangeDecoder::decodeBit, bytes past the end reading as zero.
class LocalRangeDecoder {
 public:
  explicit LocalRangeDecoder(RangeDecoder& owner)
      : owner_(owner), data_(owner.stream().data()), size_(owner.stream().size()) {
    const RangeDecoder::State state = owner.state();
    range_ = state.range;
    code_ = state.code;
    position_ = state.position;
  }
  ~LocalRangeDecoder() { owner_.setState({range_, code_, position_}); }
  LocalRangeDecoder(const LocalRangeDecoder&) = delete;
  LocalRangeDecoder& operator=(const LocalRangeDecoder&) = delete;

  int bit(BitModel& model) {
    const uint32_t m = model.probability();
    const uint64_t bound = (range_ * m) >> 12;
    int bit;
    if (code_ < bound) {
      range_ = bound;
      model = BitModel::withProbability(m + ((4095 - m) >> 5));
      bit = 1;
    } else {
      code_ -= bound;
      range_ -= bound;
      model = BitModel::withProbability(m - (m >> 5));
      bit = 0;
    }
    while (range_ <= 0xFFFFFF) {
      range_ <<= 8;
      code_ = (code_ << 8) | nextByte();
    }
    return bit;
  }

  // bit() for the bits near even (signs), with the outcome picked through a
  // mask as RangeDecoder::decodeBit does, since a branch on them is mispredicted half the time.
  int evenBit(BitModel& model) {
    return decodeBitStep(range_, code_, model, [this] { return nextByte(); });
  }

  // As decodeUnary: at most limit + 1 bits, limit + 1 when row[limit] also gave a 1.
  int unary(BitModel* row, int limit) {
    for (int k = 0; k <= limit; ++k)
      if (bit(row[k]) == 0) return k;
    return limit + 1;
  }

  // As decodeValue, the remainder from the raw-bit stream.
  int32_t value(RawBitReader& raw, BitModel* tree) {
    int node = 1;
    for (int i = 0; i < 6; ++i) node = 2 * node + bit(tree[node]);
    const auto bucket = static_cast<size_t>(node - kBucketCount);
    const int extra = kBucketExtraBits[bucket];
    int32_t v = kBucketBase[bucket];
    if (extra >= 1) v += static_cast<int32_t>(raw.readBits(extra));
    return v;
  }

 private:
  // The next byte of the stream, zero past its end (still counted, for the overrun check).
  uint32_t nextByte() {
    const size_t at = position_++;
    return at < size_ ? data_[at] : 0u;
  }

  RangeDecoder& owner_;
  const uint8_t* data_;
  size_t size_;
  uint64_t range_ = 0;
  uint64_t code_ = 0;
  size_t position_ = 0;
};

bool fail(DecodeContext& ctx, const char* why) {
  if (ctx.damage.empty()) ctx.damage = why;
  return false;
}

// decodeCoefficients with the dequantisation folded in: every level lands dequantised at its
// raster index in ctx.dequantised, whose other entries are 0 (a zero level dequantises to
// 0), and the indexes written are listed in ctx.touched. The checks are the plain path's,
// in the same order, so a damaged stream fails with the same message.
bool decodeCoefficientsFast(DecodeContext& ctx, LocalRangeDecoder& coder, int sizeIndex,
                            int planeClass, int& touchedCount) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  const int32_t levelLimit = 255 * size;
  const int32_t* inverse = ctx.quant[sizeIndex].inverse.data();
  const uint16_t* order = sizeIndex == 3 ? nullptr : zigzagOrder(size).data();
  int32_t* out = ctx.dequantised.data();
  uint16_t* touched = ctx.touched.data();
  touchedCount = 0;

  int32_t& predictor = ctx.dcPredictors[sizeIndex][planeClass];
  const int32_t dc = predictor + unmapSigned(coder.value(ctx.raw, ctx.models.dcTree(sizeIndex)));
  if (dc > levelLimit || dc < -levelLimit) return fail(ctx, "a DC level beyond its limit");
  predictor = dc;
  out[0] = dequantiseLevel(dc, inverse[0]);
  touched[touchedCount++] = 0;

  BitModel* levels = ctx.models.levelTable(sizeIndex);
  BitModel* signs = ctx.models.signTable(sizeIndex);
  BitModel* run8 = ctx.models.run8();
  BitModel* run16 = ctx.models.run16();
  BitModel* runTrees = ctx.models.runTrees(sizeIndex);
  const size_t levelRow = ModelTables::kLevelRow[sizeIndex];
  int position = 0;
  int previousRun = 0;
  int lastSign = 0;
  for (;;) {
    int run;
    if (sizeIndex == 3) {
      run = coder.unary(run8 + position * 64, count - 1 - position);
    } else if (sizeIndex == 2) {
      const int low = coder.unary(run16 + position * 256, 15);
      if (low > 15) return fail(ctx, "a 16x16 run part of 16 or more");
      const int high = coder.unary(run16 + low * 256 + 128, 15);
      if (high > 15) return fail(ctx, "a 16x16 run part of 16 or more");
      run = 16 * high + low;
    } else {
      run = coder.value(ctx.raw, runTrees + previousRun * 64);
    }
    if (run == 0) break;
    if (run > count - 1 - position) return fail(ctx, "a run past the end of its block");
    position += run;
    previousRun = run;
    const int magnitude =
        1 + coder.unary(levels + static_cast<size_t>(position) * levelRow, levelLimit - 1);
    if (magnitude > levelLimit) return fail(ctx, "a magnitude beyond its limit");
    lastSign = coder.evenBit(signs[run * 2 + lastSign]);
    const int raster = order != nullptr ? order[position] : position;
    out[raster] = dequantiseLevel(lastSign ? magnitude : -magnitude, inverse[raster]);
    touched[touchedCount++] = static_cast<uint16_t>(raster);
  }
  return true;
}

// Asks for the block's rows of the picture ahead of its store: they were last touched a
// whole plane ago, and the fetch overlaps the reading and transform of the block.
void prefetchBlock(const SampleView& target, int x, int y, int size) {
  if (target.samples == nullptr) return;
  const int rows = std::min(size, target.height - y);
  const int64_t bytes = int64_t{std::min(size, target.width - x)} * target.channels;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = target.samples + ((int64_t{y} + r) * target.width + x) * target.channels;
    for (int64_t b = 0; b < bytes; b += 64) __builtin_prefetch(row + b, 1, 3);
    __builtin_prefetch(row + bytes - 1, 1, 3);
  }
}

}  // namespace

bool decodeSuperblockFast(DecodeContext& ctx, const SampleView& target, int sx, int sy,
                          int planeClass) {
  BlockSizeMap& map = ctx.map;
  if (ctx.modeCounts.empty()) ctx.modeCounts.emplace_back();
  LocalRangeDecoder coder(ctx.range);
  int32_t* dequantised = ctx.dequantised.data();
  for (int cellX = 0; cellX < 8; ++cellX) {
    for (int cellY = 0; cellY < 8; ++cellY) {
      if (!map.isFree(cellX, cellY)) continue;
      const int mode =
          coder.unary(ctx.models.modeRow(), static_cast<int>(ModelTables::kModeRowSize) - 1);
      if (mode >= static_cast<int>(ModelTables::kModeRowSize))
        return fail(ctx, "a block mode beyond the mode models");
      const bool keep = mode >= kModeKeep;
      ++ctx.modeCounts.back()[keep ? kModeKeep : mode];
      const int sizeIndex = keep ? ctx.lastSizeIndex : modeSizeIndex(mode);
      const int span = spanOf(sizeIndex);
      if (cellX + span > 8 || cellY + span > 8 || !map.allFree(cellX, cellY, span))
        return fail(ctx, "a block outside its superblock or over covered cells");
      if (!keep) {
        const int size = blockSizeOf(sizeIndex);
        int32_t* reconstruction = ctx.reconstruction[sizeIndex].data();
        // Without samples (a check pass) only the syntax is read.
        const bool reconstruct = target.samples != nullptr;
        if (reconstruct && target.clipped)
          prefetchBlock(target, sx + 8 * cellX, sy + 8 * cellY, size);
        if (!modeIsRepeat(mode)) {
          int touchedCount = 0;
          const bool sound =
              decodeCoefficientsFast(ctx, coder, sizeIndex, planeClass, touchedCount);
          if (sound && reconstruct) {
            int lastRow = 0;
            int lastColumn = 0;
            for (int i = 0; i < touchedCount; ++i) {
              const int raster = ctx.touched[static_cast<size_t>(i)];
              lastRow = std::max(lastRow, raster / size);
              lastColumn = std::max(lastColumn, raster % size);
            }
            inverseDct(size, dequantised, reconstruction, lastRow + 1, lastColumn + 1);
          }
          // Back to all zero for the next block, also after damage.
          for (int i = 0; i < touchedCount; ++i)
            dequantised[ctx.touched[static_cast<size_t>(i)]] = 0;
          if (!sound) return false;
        }
        if (reconstruct) storeFast(target, sx + 8 * cellX, sy + 8 * cellY, size, reconstruction);
        ctx.lastSizeIndex = sizeIndex;
      }
      map.cover(cellX, cellY, span);
    }
  }
  map.nextSuperblock();
  return true;
}

}  // namespace tav
