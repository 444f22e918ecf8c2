// SPDX-License-Identifier: Apache-2.0
// Encoding planes: the block decisions in coding order, then the block syntax.
#include "encoder/plane_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bitstream/codec_file.h"
#include "bitstream/value_coding.h"
#include "common/cpu.h"
#include "common/vector_clones.h"
#include "format/coefficient_syntax.h"
#include "format/quant.h"
#include "format/zigzag.h"

namespace tav {
namespace {

// A repeat must bring back exactly what this block reconstructs. Equal levels suffice
// within one quantisation table; across tables (luma after chroma) the decoder's stored
// reconstruction differs, so it is compared as well.
bool repeatsLastBlock(const EncodeContext& ctx, int sizeIndex) {
  if (sizeIndex == kIndex64) return false;
  const TrialBuffers& trial = ctx.trials[sizeIndex];
  return trial.levels == ctx.repeatLevels[sizeIndex] &&
         trial.reconstruction == ctx.repeatReconstruction[sizeIndex];
}

// `coded`: superblocks coded before this plane, and after it.
void encodeSuperblocks(EncodeContext& ctx, const SampleView& source, int planeClass,
                       uint64_t& coded) {
  for (int x0 = 0; x0 < source.width; x0 += 64) {
    for (int y0 = 0; y0 < source.height; y0 += 64) {
      for (int cellX = 0; cellX < 8; ++cellX) {
        for (int cellY = 0; cellY < 8; ++cellY) {
          if (!ctx.map.isFree(cellX, cellY)) continue;
          const BlockDecision decision = decideBlock(ctx, source, x0, y0, cellX, cellY);
          const int s = decision.sizeIndex;
          TrialBuffers& trial = ctx.trials[s];
          if (decision.repeat) {
            encodeUnary(ctx.range, repeatMode(s), ctx.models.modeRow());
          } else {
            encodeUnary(ctx.range, codedMode(s), ctx.models.modeRow());
            encodeCoefficients(ctx, s, planeClass);
            if (s != kIndex64) {
              ctx.repeatLevels[s] = trial.levels;
              ctx.repeatReconstruction[s] = trial.reconstruction;
            }
          }
          source.store(x0 + 8 * cellX, y0 + 8 * cellY, blockSizeOf(s), trial.reconstruction.data());
          ctx.map.cover(cellX, cellY, spanOf(s));
        }
      }
      ctx.map.nextSuperblock();
      if (ctx.report != nullptr) ctx.report->advance(++coded);
    }
  }
}

}  // namespace

std::vector<uint8_t> finishCodecFile(EncodeContext& ctx, int width, int height, int channels) {
  ctx.range.flush();
  ctx.raw.alignToByte();
  return serializeCodecFile(
      ImageHeader::make(static_cast<uint32_t>(width), static_cast<uint32_t>(height), channels),
      ctx.range.bytes(), ctx.raw.bytes());
}

EncodeContext::EncodeContext() : codedLevels(64 * 64) {
  start();
}

void EncodeContext::start() {
  range.start();
  raw = RawBitWriter();
  models.reset();
  for (auto& row : dcPredictors) row.fill(0);
  for (int s = 0; s < kSizeCount; ++s) {
    const size_t count = static_cast<size_t>(blockSizeOf(s) * blockSizeOf(s));
    repeatLevels[s].assign(count, 0);
    repeatReconstruction[s].assign(count, 0);
    repeatTables[s] = -1;
    std::fill(trials[s].samples.begin(), trials[s].samples.end(), 0);
  }
  map = BlockSizeMap{};
}

BlockDecision decideBlock(EncodeContext& ctx, const SampleView& source, int x0, int y0, int cellX,
                          int cellY) {
  const int sizeIndex = decideSize(ctx.trials, ctx.quant, ctx.map, source, x0, y0, cellX, cellY,
                                   BlockGather::kPlain);
  return BlockDecision{sizeIndex, repeatsLastBlock(ctx, sizeIndex)};
}

namespace {

// How many entries of an N x N block lie on its first d + 1 anti-diagonals (r + c <= d).
int entriesUpToDiagonal(int size, int d) {
  if (d < size) return (d + 1) * (d + 2) / 2;
  const int rest = 2 * size - 2 - d;  // diagonals after d, each one shorter than the last
  return size * size - rest * (rest + 1) / 2;
}

// The last anti-diagonal that holds a nonzero level, found by ORing whole rows and columns
// (no early exit, so it vectorises); -1 for an all-zero block.
TAV_CLONE_BODY int lastNonzeroDiagonalBody(const int32_t* levels, int size) {
  int32_t columns[64] = {};
  int lastRow = -1;
  for (int r = 0; r < size; ++r) {
    int32_t any = 0;
    for (int c = 0; c < size; ++c) {
      columns[c] |= levels[r * size + c];
      any |= levels[r * size + c];
    }
    if (any != 0) lastRow = r;
  }
  int lastColumn = -1;
  for (int c = 0; c < size; ++c)
    if (columns[c] != 0) lastColumn = c;
  return lastRow < 0 ? -1 : lastRow + lastColumn;
}
TAV_VECTOR_CLONES(int, lastNonzeroDiagonal, (const int32_t* levels, int size), (levels, size))

}  // namespace

int listCodedLevels(const int32_t* levels, int sizeIndex, CodedLevel* list) {
  auto add = [&](int count, int position, int32_t value) {
    list[count] = CodedLevel{static_cast<uint16_t>(position), static_cast<int16_t>(value)};
    return count + (value != 0 ? 1 : 0);
  };
  int count = 0;
  if (sizeIndex == kIndex8) {
    for (int i = 1; i < 64; ++i) count = add(count, i, levels[i]);
  } else {
    // The zigzag runs diagonal by diagonal, so no nonzero level lies past the end of the last
    // diagonal that holds one: quantised blocks rarely reach far from their corner.
    const int size = blockSizeOf(sizeIndex);
    const int diagonal = lastNonzeroDiagonal(levels, size);
    const int end = diagonal < 0 ? 1 : entriesUpToDiagonal(size, diagonal);
    const uint16_t* order = zigzagOrder(size).data();
    for (int p = 1; p < end; ++p) count = add(count, p, levels[order[p]]);
  }
  return count;
}

void expandCodedLevels(int32_t dc, const CodedLevel* list, int count, int sizeIndex,
                       int32_t* levels) {
  const int size = blockSizeOf(sizeIndex);
  std::fill(levels, levels + size * size, 0);
  levels[0] = dc;
  const std::span<const uint16_t> order = zigzagOrder(size);
  for (int k = 0; k < count; ++k) {
    const int p = list[k].position;
    levels[sizeIndex == kIndex8 ? p : order[static_cast<size_t>(p)]] = list[k].value;
  }
}

void encodeCoefficients(EncodeContext& ctx, int sizeIndex, int planeClass) {
  const int32_t* levels = ctx.trials[sizeIndex].levels.data();
  const int count = listCodedLevels(levels, sizeIndex, ctx.codedLevels.data());
  encodeLevelList(ctx, sizeIndex, planeClass, levels[0], ctx.codedLevels.data(), count);
}

namespace {

// The range encoder, its interval held for the whole block (the coding thread's inner loop),
// and the raw bits as a symbol io.
class EncoderSymbols {
 public:
  static constexpr bool kReads = false;
  EncoderSymbols(RangeEncoder& range, RawBitWriter& raw) : coder_(range), raw_(raw) {}
  int unary(BitModel* row, int, int n) {
    encodeUnaryWith(coder_, n, row);
    return n;
  }
  int32_t value(BitModel* tree, int32_t v) {
    encodeValueWith(coder_, raw_, v, tree);
    return v;
  }
  int bit(BitModel& model, int b) {
    coder_.encodeBit(b, model);
    return b;
  }
  void endGroup() {}
  void damaged(const char*) {}

 private:
  HeldRangeEncoder coder_;
  RawBitWriter& raw_;
};

// The levels listCodedLevels gives, as the syntax asks for them.
struct CodedLevelList {
  int32_t dcLevel;
  const CodedLevel* list;
  int count;
  int next = 0;
  int32_t dc() const { return dcLevel; }
  int nextRun(int position) const { return next < count ? list[next].position - position : 0; }
  int32_t level() const { return list[next].value; }
  void putDc(int32_t) {}
  void put(int, int32_t) { ++next; }
};

}  // namespace

void encodeLevelList(EncodeContext& ctx, int sizeIndex, int planeClass, int32_t dc,
                     const CodedLevel* list, int count) {
  EncoderSymbols io(ctx.range, ctx.raw);
  CodedLevelList levels{dc, list, count};
  codeBlockLevels(io, BlockModels(ctx.models, sizeIndex), ctx.dcPredictors[sizeIndex][planeClass],
                  levels);
}

EncoderPath defaultEncoderPath() {
  return plainPathForced() ? EncoderPath::kPlain : EncoderPath::kPipelined;
}

void encodePlanes(EncodeContext& ctx, std::span<const CodedPlane> planes, EncoderPath path) {
  if (path == EncoderPath::kPipelined) return encodePlanesPipelined(ctx, planes);
  uint64_t coded = 0;
  for (const CodedPlane& plane : planes) {
    ctx.quant = plane.quant;
    if (plane.ownMap) {
      if (plane.source.width < 1 || plane.source.height < 1) continue;
      ctx.map = BlockSizeMap{};
    }
    encodeSuperblocks(ctx, plane.source, plane.planeClass, coded);
  }
}

}  // namespace tav
