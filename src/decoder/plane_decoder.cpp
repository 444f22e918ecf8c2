// SPDX-License-Identifier: Apache-2.0
// Decoding planes: superblocks, block modes, coefficient lists and reconstruction.
#include "decoder/plane_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bitstream/value_coding.h"
#include "common/cpu.h"
#include "transform/dct.h"
#include "format/zigzag.h"

namespace tav {
namespace {

bool fail(DecodeContext& ctx, const char* why) {
  if (ctx.damage.empty()) ctx.damage = why;
  return false;
}

bool readPastEnd(const DecodeContext& ctx) { return ctx.range.overrun() || ctx.raw.overrun(); }

Status damagedStatus(const DecodeContext& ctx) {
  return Error{ErrorKind::kDamaged, "Error: damaged TAV file: " + ctx.damage};
}

}  // namespace

DecoderPath defaultDecoderPath() {
  return plainPathForced() ? DecoderPath::kPlain : DecoderPath::kFast;
}

DecodeContext::DecodeContext()
    : list(64 * 64), matrix(64 * 64), dequantised(64 * 64), touched(64 * 64) {
  for (int s = 0; s < kSizeCount; ++s)
    reconstruction[s].assign(static_cast<size_t>(blockSizeOf(s) * blockSizeOf(s)), 0);
}

void DecodeContext::start(std::span<const uint8_t> rangeStream,
                          std::span<const uint8_t> rawStream) {
  range.start(rangeStream);
  raw = RawBitReader(rawStream);
  models.reset();
  for (auto& row : dcPredictors) row.fill(0);
  lastSizeIndex = 0;
  modeCounts.clear();
  damage.clear();
}

int decodeBlockMode(DecodeContext& ctx) {
  return decodeUnary(ctx.range, ctx.models.modeRow(),
                     static_cast<int>(ModelTables::kModeRowSize) - 1);
}

bool decodeCoefficients(DecodeContext& ctx, int sizeIndex, int planeClass) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  // The quantiser never lets a level, DC included, exceed 255 x N in magnitude.
  const int32_t levelLimit = 255 * size;
  int32_t* list = ctx.list.data();

  int32_t& predictor = ctx.dcPredictors[sizeIndex][planeClass];
  const int32_t dc =
      predictor + unmapSigned(decodeValue(ctx.range, ctx.raw, ctx.models.dcTree(sizeIndex)));
  if (dc > levelLimit || dc < -levelLimit) return fail(ctx, "a DC level beyond its limit");
  predictor = dc;
  list[0] = dc;
  std::fill(list + 1, list + count, 0);

  BitModel* levels = ctx.models.levelTable(sizeIndex);
  BitModel* signs = ctx.models.signTable(sizeIndex);
  const size_t levelRow = ModelTables::kLevelRow[sizeIndex];
  int position = 0;
  int previousRun = 0;
  int lastSign = 0;
  for (;;) {
    int run;
    if (sizeIndex == 3) {
      const int room = count - 1 - position;
      run = decodeUnary(ctx.range, ctx.models.run8() + position * 64, room);
    } else if (sizeIndex == 2) {
      const int low = decodeUnary(ctx.range, ctx.models.run16() + position * 256, 15);
      if (low > 15) return fail(ctx, "a 16x16 run part of 16 or more");
      const int high = decodeUnary(ctx.range, ctx.models.run16() + low * 256 + 128, 15);
      if (high > 15) return fail(ctx, "a 16x16 run part of 16 or more");
      run = 16 * high + low;
    } else {
      run = decodeValue(ctx.range, ctx.raw, ctx.models.runTrees(sizeIndex) + previousRun * 64);
    }
    if (run == 0) break;
    if (run > count - 1 - position) return fail(ctx, "a run past the end of its block");
    position += run;
    previousRun = run;
    const int magnitude =
        1 + decodeUnary(ctx.range, levels + static_cast<size_t>(position) * levelRow,
                        levelLimit - 1);
    if (magnitude > levelLimit) return fail(ctx, "a magnitude beyond its limit");
    lastSign = ctx.range.decodeBit(signs[run * 2 + lastSign]);
    list[position] = lastSign ? magnitude : -magnitude;
  }

  const int32_t* raster = list;
  if (sizeIndex != 3) {
    const std::span<const uint16_t> order = zigzagOrder(size);
    int32_t* matrix = ctx.matrix.data();
    for (int p = 0; p < count; ++p) matrix[order[p]] = list[p];
    raster = matrix;
  }
  dequantise(ctx.quant[sizeIndex], raster, ctx.dequantised.data());
  return true;
}

bool decodeSuperblock(DecodeContext& ctx, const SampleView& target, int sx, int sy,
                      int planeClass) {
  BlockSizeMap& map = ctx.map;
  if (ctx.modeCounts.empty()) ctx.modeCounts.emplace_back();
  for (int cellX = 0; cellX < 8; ++cellX) {
    for (int cellY = 0; cellY < 8; ++cellY) {
      if (!map.isFree(cellX, cellY)) continue;
      const int mode = decodeBlockMode(ctx);
      if (mode >= static_cast<int>(ModelTables::kModeRowSize))
        return fail(ctx, "a block mode beyond the mode models");
      const bool keep = mode >= kModeKeep;
      ++ctx.modeCounts.back()[keep ? kModeKeep : mode];
      const int sizeIndex = keep ? ctx.lastSizeIndex : modeSizeIndex(mode);
      const int span = spanOf(sizeIndex);
      if (cellX + span > 8 || cellY + span > 8 || !map.allFree(cellX, cellY, span))
        return fail(ctx, "a block outside its superblock or over covered cells");
      const int x = sx + 8 * cellX;
      const int y = sy + 8 * cellY;
      if (!keep) {
        const int size = blockSizeOf(sizeIndex);
        int32_t* reconstruction = ctx.reconstruction[sizeIndex].data();
        // Without samples (a check pass) only the syntax is read.
        const bool reconstruct = target.samples != nullptr;
        if (!modeIsRepeat(mode)) {
          if (!decodeCoefficients(ctx, sizeIndex, planeClass)) return false;
          if (reconstruct) inverseDct(blockSizeOf(sizeIndex), ctx.dequantised.data(), reconstruction);
        }
        if (reconstruct) target.store(x, y, size, reconstruction);
        ctx.lastSizeIndex = sizeIndex;
      }
      map.cover(cellX, cellY, span);
    }
  }
  map.nextSuperblock();
  return true;
}

namespace {

Status decodeSuperblocks(DecodeContext& ctx, const SampleView& target, int planeClass) {
  ctx.modeCounts.emplace_back();
  for (int sx = 0; sx < target.width; sx += 64) {
    for (int sy = 0; sy < target.height; sy += 64) {
      const bool sound = ctx.path == DecoderPath::kFast
                             ? decodeSuperblockFast(ctx, target, sx, sy, planeClass)
                             : decodeSuperblock(ctx, target, sx, sy, planeClass);
      if (!sound) return damagedStatus(ctx);
      // A sound stream never needs a byte or bit past its end.
      if (readPastEnd(ctx)) {
        fail(ctx, "the coded streams end early");
        return damagedStatus(ctx);
      }
    }
  }
  return Status::ok();
}

}  // namespace

Status decodePlane(DecodeContext& ctx, uint8_t* plane, int width, int height, int quality,
                   int planeClass) {
  buildQuantTables(ctx.quant, quality, planeClass);
  if (width <= 0 || height <= 0) return Status::ok();
  ctx.map = BlockSizeMap{};
  return decodeSuperblocks(ctx, SampleView::plane(plane, width, height), planeClass);
}

Status decodeChannels(DecodeContext& ctx, std::span<uint8_t* const> planes, int width,
                      int height, int quality) {
  ctx.map = BlockSizeMap{};
  for (size_t channel = 0; channel < planes.size(); ++channel) {
    const int planeClass = static_cast<int>(channel);
    buildQuantTables(ctx.quant, quality, planeClass);
    if (width <= 0 || height <= 0) continue;
    const SampleView target = SampleView::clippedPlane(planes[channel], width, height);
    if (Status status = decodeSuperblocks(ctx, target, planeClass); !status) return status;
  }
  return Status::ok();
}

}  // namespace tav
