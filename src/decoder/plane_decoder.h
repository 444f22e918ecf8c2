// SPDX-License-Identifier: Apache-2.0
// The plane decoder: partition, coefficient syntax and reconstruction of whole planes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bitstream/range_coder.h"
#include "bitstream/raw_bits.h"
#include "common/status.h"
#include "common/work_report.h"
#include "format/model_tables.h"
#include "format/sample_view.h"
#include "format/quant.h"

namespace tav {

// How blocks are read and reconstructed; both give the same samples and the same errors.
enum class DecoderPath {
  kPlain,  // symbol by symbol through the shared coders, whole-block dequantisation: the definition
  kFast,   // coder state in locals, only the levels read are dequantised
  // kFast's reading on the calling thread, the inverse transforms and stores on the others
  // (the context's thread count); kFast with one thread or without samples to make.
  kPipelined,
};
// kPlain when the environment sets TAV_FORCE_SCALAR (to anything but "" or "0"); else
// kPipelined, for 4:2:0 files too: with the cheaper reader the pipeline decodes their
// separate planes about as fast as the one-thread fast path on an idle machine and up to 19%
// faster on a busy one, where it had been up to 14% slower.
DecoderPath defaultDecoderPath();

class ReconstructionPipeline;
struct SuperblockJob;

// Everything one decode holds: the two stream readers, the models, the predictors and the
// last reconstructions (which the repeat modes write again, across planes).
struct DecodeContext {
  DecodeContext();
  ~DecodeContext();
  // Starts both readers and resets models, predictors and the last size index.
  void start(std::span<const uint8_t> rangeStream, std::span<const uint8_t> rawStream);

  RangeDecoder range;
  RawBitReader raw;
  ModelTables models;
  DcPredictors dcPredictors{};
  int lastSizeIndex = 0;
  std::array<QuantTable, kSizeCount> quant;        // by size index
  std::array<std::vector<int32_t>, kSizeCount> reconstruction;  // N x N, by size index
  std::vector<int32_t> list;         // coefficient list of the block being decoded
  std::vector<int32_t> matrix;       // the list in raster order
  std::vector<int32_t> dequantised;  // input of the inverse transform
  // The fast path keeps `dequantised` all zero between blocks and lists here the raster
  // indexes a block wrote.
  std::vector<uint16_t> touched;
  DecoderPath path = defaultDecoderPath();
  BlockSizeMap map;
  // Blocks of each mode (7 = keep) in every plane decoded so far, in coding order.
  std::vector<std::array<uint64_t, 8>> modeCounts;
  std::string damage;  // why the stream was found damaged, empty while it is sound
  WorkReport* report = nullptr;  // told of each superblock read, when not null
  uint64_t superblocksRead = 0;

  // The pipelined path: the call's thread count (0 = the runtime's), the workers once the
  // first plane starts, the job being filled, and the coefficients of the last coded block of
  // each size (what a repeat of that size makes again): in the job being filled at
  // lastInJob (a block index, -1 when in lastCoded).
  int workers = 0;
  uint64_t pictureSamples = 0;  // of every plane, which sets how many threads reconstruct
  std::unique_ptr<ReconstructionPipeline> pipeline;
  SuperblockJob* job = nullptr;
  std::atomic<int>* planeStored = nullptr;
  int superblockInPlane = 0;
  std::array<int, kSizeCount> lastInJob{};
  std::array<std::vector<uint16_t>, kSizeCount> lastPositions;
  std::array<std::vector<int32_t>, kSizeCount> lastValues;
};

// Waits for the pipelined path's workers to store every block read, and ends them; nothing
// for the other paths. Call before the planes are read, after damage too.
void finishReconstruction(DecodeContext& ctx);

// A separate plane (4:2:0 files): V, U, Y and alpha in turn, each with a fresh map.
Status decodePlane(DecodeContext& ctx, uint8_t* plane, int width, int height, int quality,
                   int planeClass);
// Every channel of a 4:4:4 file, one map across the channels, each into a plane of its own
// under the clipped edge rule (what one channel of the interleaved image would hold).
// With null planes both read the streams through and reconstruct nothing.
Status decodeChannels(DecodeContext& ctx, std::span<uint8_t* const> planes, int width,
                      int height, int quality);

}  // namespace tav
