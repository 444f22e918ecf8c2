// SPDX-License-Identifier: Apache-2.0
// The plane encoder: block decisions by trial, then the syntax the plane decoder reads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "bitstream/range_coder.h"
#include "bitstream/raw_bits.h"
#include "common/work_report.h"
#include "encoder/block_decision.h"
#include "format/model_tables.h"
#include "format/sample_view.h"
#include "format/quant.h"

namespace tav {

// A nonzero level after the DC, at its place in the coding order (raster for 8x8 blocks,
// zigzag for the larger ones). Levels are at most 255 x 64 in magnitude.
struct CodedLevel {
  uint16_t position;
  int16_t value;
  bool operator==(const CodedLevel&) const = default;
};

struct BlockDecision {
  int sizeIndex = kIndex8;
  bool repeat = false;
};

// Everything one encode holds. Two encodes in one process use two contexts.
struct EncodeContext {
  EncodeContext();
  // Empties both streams and resets models, predictors and the repeat references.
  void start();

  RangeEncoder range;
  RawBitWriter raw;
  ModelTables models;
  DcPredictors dcPredictors{};
  QuantTables quant;  // by size index, for the current plane
  TrialSet trials = makeTrialSet();
  // Per size index 1..3 (32, 16, 8): the levels of the last block of that size coded with
  // its coefficients, and the reconstruction a decoder keeps of it.
  std::array<std::vector<int32_t>, kSizeCount> repeatLevels;
  std::array<std::vector<int32_t>, kSizeCount> repeatReconstruction;
  std::vector<CodedLevel> codedLevels;  // the nonzero levels of the block being coded
  BlockSizeMap map;
  // The pipelined path keeps, instead of the repeat reconstructions, whether each repeat
  // reference was coded with chroma (1) or luma (0) tables; -1 for the all-zero start.
  std::array<int, kSizeCount> repeatTables{};
  int workers = 0;  // the encode's thread count (0 = the runtime's); the bytes do not depend on it
  WorkReport* report = nullptr;  // told of each superblock coded, when not null
};

// The size and repeat choice for the free cell (cellX, cellY) of the superblock at (x0, y0),
// gathered as the definition does. Leaves the chosen trial's levels and reconstruction in
// ctx.trials.
BlockDecision decideBlock(EncodeContext& ctx, const SampleView& source, int x0, int y0, int cellX,
                          int cellY);

// Codes the DC and the coefficient list of ctx.trials[sizeIndex].levels.
void encodeCoefficients(EncodeContext& ctx, int sizeIndex, int planeClass);
// The nonzero levels after the DC of a block's raster-order levels, in coding order, into
// `list` (room for N x N - 1); returns their count.
int listCodedLevels(const int32_t* levels, int sizeIndex, CodedLevel* list);
// The raster-order levels of a block from its DC and its list of nonzero levels.
void expandCodedLevels(int32_t dc, const CodedLevel* list, int count, int sizeIndex,
                       int32_t* levels);
// Codes a block's DC and its nonzero levels as listCodedLevels gives them: the syntax of
// encodeCoefficients without the scan.
void encodeLevelList(EncodeContext& ctx, int sizeIndex, int planeClass, int32_t dc,
                     const CodedLevel* list, int count);

// How the superblocks of a plane are worked through; both give the same bytes.
enum class EncoderPath {
  kPlain,      // decide, code and write back block by block: the definition
  kPipelined,  // decisions and write-back on all threads, coding in order behind them
};
// kPlain when the environment sets TAV_FORCE_SCALAR (to anything but "" or "0").
EncoderPath defaultEncoderPath();

// After the last plane: flushes both streams and lays out the codec file.
std::vector<uint8_t> finishCodecFile(EncodeContext& ctx, int width, int height, int channels);

// One plane or channel of a picture as it is coded.
struct CodedPlane {
  SampleView source;  // a separate plane (4:2:0) or one channel of the interleaved image (4:4:4)
  int planeClass = 2;
  QuantTables quant;  // the plane's, by size index
  bool ownMap = false;  // a separate plane starts a map of its own; channels run on
};

// A picture's planes in coding order, through either path; both give the same bytes and
// leave the reconstruction in the planes and the context alike (ctx.quant as the last plane's).
void encodePlanes(EncodeContext& ctx, std::span<const CodedPlane> planes,
                  EncoderPath path = defaultEncoderPath());
// The pipelined path (superblock_pipeline.cpp): one set of deciders works through all the
// planes, so that the next plane is decided while the coder finishes the one before.
void encodePlanesPipelined(EncodeContext& ctx, std::span<const CodedPlane> planes);

}  // namespace tav
