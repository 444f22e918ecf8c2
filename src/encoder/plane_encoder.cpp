// SPDX-License-Identifier: Apache-2.0
// Encoding planes: block decisions by trial reconstruction, then the block syntax.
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
#include "transform/dct.h"

namespace tav {
namespace {

// Per-size limits on the squared error of a trial: a sum at or above `kSseStop` rejects.
// 16x16 rejects only above 4095, so its stop is 4096.
constexpr std::array<int32_t, kSizeCount> kSseStop = {30720, 13824, 4096, 0};
// Weights that scale each size's error to the 8x8 cell energy (64 x sum of squares).
constexpr std::array<int32_t, kSizeCount> kEnergyWeight = {1, 4, 16, 0};

// Row by row, stopping once the running sum reaches `stop` (the outcome is the same as
// the full sum's: a sum that crossed its limit stays across it).
TAV_CLONE_BODY int32_t sumSquaredErrorBody(const TrialBuffers& trial, int size, int32_t stop) {
  const int32_t* samples = trial.samples.data();
  const int32_t* reconstruction = trial.reconstruction.data();
  int32_t sum = 0;
  for (int r = 0; r < size && sum < stop; ++r) {
    int32_t row = 0;
    for (int c = 0; c < size; ++c) {
      const int i = r * size + c;
      const int32_t d = samples[i] - clampSample(reconstruction[i]);
      row += d * d;
    }
    sum += row;
  }
  return sum;
}
TAV_VECTOR_CLONES(int32_t, sumSquaredError, (const TrialBuffers& trial, int size, int32_t stop),
                  (trial, size, stop))

bool accepted(const EncodeContext& ctx, int sizeIndex, int32_t cellEnergy) {
  return trialAccepted(ctx.trials[sizeIndex], sizeIndex, cellEnergy);
}

// A repeat must bring back exactly what this block reconstructs. Equal levels suffice
// within one quantisation table; across tables (luma after chroma) the decoder's stored
// reconstruction differs, so it is compared as well.
bool repeatsLastBlock(const EncodeContext& ctx, int sizeIndex) {
  if (sizeIndex == 0) return false;
  const TrialBuffers& trial = ctx.trials[sizeIndex];
  return trial.levels == ctx.repeatLevels[sizeIndex] &&
         trial.reconstruction == ctx.repeatReconstruction[sizeIndex];
}

void encodeSuperblocks(EncodeContext& ctx, const SampleView& source, int planeClass) {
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
            if (s != 0) {
              ctx.repeatLevels[s] = trial.levels;
              ctx.repeatReconstruction[s] = trial.reconstruction;
            }
          }
          source.store(x0 + 8 * cellX, y0 + 8 * cellY, blockSizeOf(s), trial.reconstruction.data());
          ctx.map.cover(cellX, cellY, spanOf(s));
        }
      }
      ctx.map.nextSuperblock();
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

bool trialAccepted(int sizeIndex, int32_t sse, int32_t cellEnergy) {
  return sse < kSseStop[sizeIndex] && kEnergyWeight[sizeIndex] * sse < cellEnergy;
}

int32_t cellEnergy(const TrialBuffers& trial8) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += trial8.samples[i] * trial8.samples[i];
  return 64 * sum;
}

bool outerCellsFree(const BlockSizeMap& map, int cellX, int cellY) {
  for (int cy = cellY; cy < cellY + 4; ++cy)
    for (int cx = cellX; cx < cellX + 4; ++cx)
      if ((cx >= cellX + 2 || cy >= cellY + 2) && !map.isFree(cx, cy)) return false;
  return true;
}

TrialBuffers::TrialBuffers(int size)
    : samples(static_cast<size_t>(size * size), 0),
      coefficients(samples.size(), 0),
      levels(samples.size(), 0),
      dequantised(samples.size(), 0),
      reconstruction(samples.size(), 0) {}

EncodeContext::EncodeContext()
    : trials{TrialBuffers(64), TrialBuffers(32), TrialBuffers(16), TrialBuffers(8)},
      codedLevels(64 * 64) {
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

void reconstructLevels(TrialBuffers& trial, const QuantTable& quant, int sizeIndex) {
  dequantise(quant, trial.levels.data(), trial.dequantised.data());
  const int size = blockSizeOf(sizeIndex);
  inverseDct(size, trial.dequantised.data(), trial.reconstruction.data(),
             leadingNonzeroRows(trial.dequantised.data(), size));
}

void transformTrial(TrialBuffers& trial, const QuantTable& quant, int sizeIndex) {
  forwardDct(blockSizeOf(sizeIndex), trial.samples.data(), trial.coefficients.data());
  quantise(quant, trial.coefficients.data(), trial.levels.data());
  reconstructLevels(trial, quant, sizeIndex);
}

bool trialAccepted(const TrialBuffers& trial, int sizeIndex, int32_t cellEnergy) {
  return trialAccepted(
      sizeIndex, sumSquaredError(trial, blockSizeOf(sizeIndex), kSseStop[sizeIndex]), cellEnergy);
}

void runTrial(EncodeContext& ctx, const SampleView& source, int sizeIndex, int x, int y) {
  TrialBuffers& trial = ctx.trials[sizeIndex];
  source.gather(x, y, blockSizeOf(sizeIndex), trial.samples.data());
  transformTrial(trial, ctx.quant[sizeIndex], sizeIndex);
}

BlockDecision decideBlock(EncodeContext& ctx, const SampleView& source, int x0, int y0, int cellX,
                          int cellY) {
  const int x = x0 + 8 * cellX;
  const int y = y0 + 8 * cellY;
  const int width = source.width;
  const int height = source.height;
  const BlockSizeMap& map = ctx.map;

  auto decided = [&](int sizeIndex) {
    return BlockDecision{sizeIndex, repeatsLastBlock(ctx, sizeIndex)};
  };

  runTrial(ctx, source, 3, x, y);
  const bool eligible16 = x + 16 < width && y + 16 < height && cellX <= 6 && cellY <= 6 &&
                          map.isFree(cellX + 1, cellY) && map.isFree(cellX, cellY + 1) &&
                          map.isFree(cellX + 1, cellY + 1);
  if (!eligible16) return decided(3);

  const int32_t energy = cellEnergy(ctx.trials[3]);
  runTrial(ctx, source, 2, x, y);
  const bool accepted16 = accepted(ctx, 2, energy);
  int fallback = accepted16 ? 2 : 3;

  const bool eligible32 = x + 32 < width && y + 32 < height && cellX <= 4 && cellY <= 4;
  if (!eligible32) return decided(fallback);
  if (!outerCellsFree(map, cellX, cellY)) return decided(fallback);
  runTrial(ctx, source, 1, x, y);
  const bool accepted32 = accepted(ctx, 1, energy);
  if (accepted32) fallback = 1;

  // A 64x64 block is a whole superblock that lies strictly inside the plane.
  const bool eligible64 = x + 64 < width && y + 64 < height && cellX == 0 && cellY == 0;
  if (!eligible64) return decided(fallback);
  runTrial(ctx, source, 0, x, y);
  return decided(accepted(ctx, 0, energy) ? 0 : fallback);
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
  if (sizeIndex == 3) {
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
    levels[sizeIndex == 3 ? p : order[static_cast<size_t>(p)]] = list[k].value;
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
  for (const CodedPlane& plane : planes) {
    ctx.quant = plane.quant;
    if (plane.ownMap) {
      if (plane.source.width < 1 || plane.source.height < 1) continue;
      ctx.map = BlockSizeMap{};
    }
    encodeSuperblocks(ctx, plane.source, plane.planeClass);
  }
}

}  // namespace tav
