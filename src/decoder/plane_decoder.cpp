// SPDX-License-Identifier: Apache-2.0
// Decoding planes: superblocks, block modes, coefficient lists and reconstruction. The
// partition and the checks are written once over the two paths: the plain one reads symbol by
// symbol through the shared coders and dequantises whole blocks (the definition), the fast one
// keeps the bit coder in locals through each superblock, dequantises levels as they are read
// into a buffer that stays zero elsewhere and stores with the channel count fixed.
#include "decoder/plane_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bitstream/value_coding.h"
#include "common/cpu.h"
#include "common/parallel.h"
#include "decoder/reconstruction_pipeline.h"
#include "format/block_access.h"
#include "format/block_access_fast.h"
#include "format/coefficient_syntax.h"
#include "format/zigzag.h"
#include "transform/dct.h"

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

// ---- the plain path ----

// The context's RangeDecoder and RawBitReader as a symbol io, through value_coding.h.
class PlainSymbols {
 public:
  static constexpr bool kReads = true;
  explicit PlainSymbols(DecodeContext& ctx) : ctx_(ctx) {}
  int unary(BitModel* row, int limit, int) { return decodeUnary(ctx_.range, row, limit); }
  int32_t value(BitModel* tree, int32_t) { return decodeValue(ctx_.range, ctx_.raw, tree); }
  int bit(BitModel& model, int) { return ctx_.range.decodeBit(model); }
  void endGroup() {}
  void damaged(const char* why) { fail(ctx_, why); }

 private:
  DecodeContext& ctx_;
};

struct PlainPath {
  using Symbols = PlainSymbols;

  static void prefetch(const SampleView&, int, int, int) {}

  // The levels into ctx.list in list order, then raster order and whole-block dequantisation;
  // the inverse transform when there is a reconstruction to make.
  static bool decodeBlock(DecodeContext& ctx, Symbols& io, int sizeIndex, int planeClass,
                          int32_t* reconstruction) {
    const int size = blockSizeOf(sizeIndex);
    const int count = size * size;
    struct IntoList : ReadLevels {
      int32_t* list;
      void putDc(int32_t dc) { list[0] = dc; }
      void put(int position, int32_t level) { list[position] = level; }
    } levels;
    levels.list = ctx.list.data();
    std::fill(levels.list, levels.list + count, 0);
    if (!codeBlockLevels(io, BlockModels(ctx.models, sizeIndex),
                         ctx.dcPredictors[sizeIndex][planeClass], levels))
      return false;

    const int32_t* raster = levels.list;
    if (sizeIndex != kIndex8) {
      const std::span<const uint16_t> order = zigzagOrder(size);
      int32_t* matrix = ctx.matrix.data();
      for (int p = 0; p < count; ++p) matrix[order[p]] = levels.list[p];
      raster = matrix;
    }
    dequantise(ctx.quant[sizeIndex], raster, ctx.dequantised.data());
    if (reconstruction != nullptr) inverseDct(size, ctx.dequantised.data(), reconstruction);
    return true;
  }

  static void store(const SampleView& target, int x, int y, int size,
                    const int32_t* reconstruction) {
    target.store(x, y, size, reconstruction);
  }
};

// ---- the fast path ----

// The RangeDecoder's state in locals for the length of a superblock; handed back on exit.
// Bit for bit the rules of RangeDecoder::decodeBit, bytes past the end reading as zero.
class FastSymbols {
 public:
  static constexpr bool kReads = true;
  explicit FastSymbols(DecodeContext& ctx)
      : ctx_(ctx),
        raw_(ctx.raw),
        data_(ctx.range.stream().data()),
        size_(ctx.range.stream().size()) {
    const RangeDecoder::State state = ctx.range.state();
    range_ = state.range;
    code_ = state.code;
    position_ = state.position;
  }
  ~FastSymbols() { ctx_.range.setState({range_, code_, position_}); }
  FastSymbols(const FastSymbols&) = delete;
  FastSymbols& operator=(const FastSymbols&) = delete;

  // As decodeUnary, its bits (mostly far from even) through branches.
  int unary(BitModel* row, int limit, int) {
    for (int k = 0; k <= limit; ++k)
      if (branchyBit(row[k]) == 0) return k;
    return limit + 1;
  }

  // As decodeValue, the remainder from the raw-bit stream.
  int32_t value(BitModel* tree, int32_t) {
    int node = 1;
    for (int i = 0; i < 6; ++i) node = 2 * node + branchyBit(tree[node]);
    const auto bucket = static_cast<size_t>(node - kBucketCount);
    const int extra = kBucketExtraBits[bucket];
    int32_t v = kBucketBase[bucket];
    if (extra >= 1) v += static_cast<int32_t>(raw_.readBits(extra));
    return v;
  }

  // The signs are near even: the outcome is picked through a mask as RangeDecoder::decodeBit
  // does, since a branch on them is mispredicted half the time.
  int bit(BitModel& model, int) {
    return decodeBitStep(range_, code_, model, [this] { return nextByte(); });
  }

  void endGroup() {}
  void damaged(const char* why) { fail(ctx_, why); }

 private:
  int branchyBit(BitModel& model) {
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

  // The next byte of the stream, zero past its end (still counted, for the overrun check).
  uint32_t nextByte() {
    const size_t at = position_++;
    return at < size_ ? data_[at] : 0u;
  }

  DecodeContext& ctx_;
  RawBitReader& raw_;
  const uint8_t* data_;
  size_t size_;
  uint64_t range_ = 0;
  uint64_t code_ = 0;
  size_t position_ = 0;
};

// Asks for the block's rows of the picture ahead of its store: they were last touched a
// whole plane ago, and the fetch overlaps the reading and transform of the block.
void prefetchBlock(const SampleView& target, int x, int y, int size) {
  const int rows = std::min(size, target.height - y);
  const int64_t bytes = int64_t{std::min(size, target.width - x)} * target.channels;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = target.samples + ((int64_t{y} + r) * target.width + x) * target.channels;
    for (int64_t b = 0; b < bytes; b += 64) __builtin_prefetch(row + b, 1, 3);
    __builtin_prefetch(row + bytes - 1, 1, 3);
  }
}

// Asks for the magnitude models of the next list positions while the run to the next level
// is read: a block's rows of them lie far apart, mostly out of the first-level cache, and the
// run that picks one is known only when its magnitude is due.
struct MagnitudeRowsAhead {
  static constexpr int kAhead = 4;
  const BitModel* levels;
  size_t row;
  void after(int position) const {
    const BitModel* next = levels + static_cast<size_t>(position + 1) * row;
    for (int k = 0; k < kAhead; ++k) __builtin_prefetch(next + static_cast<size_t>(k) * row, 1, 3);
  }
};

struct FastPath {
  using Symbols = FastSymbols;

  static void prefetch(const SampleView& target, int x, int y, int size) {
    if (target.clipped) prefetchBlock(target, x, y, size);
  }

  // Every level lands dequantised at its raster index in ctx.dequantised, whose other entries
  // are 0 (a zero level dequantises to 0); the indexes written are listed in ctx.touched, so
  // that the inverse transform leaves out the empty rows and columns and the buffer is made
  // zero again after.
  [[gnu::always_inline]] static bool decodeBlock(DecodeContext& ctx, Symbols& io, int sizeIndex,
                                                 int planeClass, int32_t* reconstruction) {
    const int size = blockSizeOf(sizeIndex);
    struct Dequantised : ReadLevels {
      const int32_t* inverse;
      const uint16_t* order;  // null for 8x8, whose list order is raster order
      int32_t* out;
      uint16_t* touched;
      int touchedCount = 0;
      MagnitudeRowsAhead ahead;
      void putDc(int32_t dc) {
        ahead.after(0);
        out[0] = dequantiseLevel(dc, inverse[0]);
        touched[touchedCount++] = 0;
      }
      void put(int position, int32_t level) {
        ahead.after(position);
        const int raster = order != nullptr ? order[position] : position;
        out[raster] = dequantiseLevel(level, inverse[raster]);
        touched[touchedCount++] = static_cast<uint16_t>(raster);
      }
    } levels;
    levels.inverse = ctx.quant[sizeIndex].inverse.data();
    levels.order = sizeIndex == kIndex8 ? nullptr : zigzagOrder(size).data();
    levels.out = ctx.dequantised.data();
    levels.touched = ctx.touched.data();
    levels.ahead = {ctx.models.levelTable(sizeIndex), ModelTables::kLevelRow[static_cast<size_t>(sizeIndex)]};

    const bool sound = codeBlockLevels(io, BlockModels(ctx.models, sizeIndex),
                                       ctx.dcPredictors[sizeIndex][planeClass], levels);
    if (sound && reconstruction != nullptr) {
      int lastRow = 0;
      int lastColumn = 0;
      for (int i = 0; i < levels.touchedCount; ++i) {
        const int raster = levels.touched[i];
        lastRow = std::max(lastRow, raster / size);
        lastColumn = std::max(lastColumn, raster % size);
      }
      inverseDct(size, levels.out, reconstruction, lastRow + 1, lastColumn + 1);
    }
    // Back to all zero for the next block, also after damage.
    for (int i = 0; i < levels.touchedCount; ++i) levels.out[levels.touched[i]] = 0;
    return sound;
  }

  static void store(const SampleView& target, int x, int y, int size,
                    const int32_t* reconstruction) {
    storeFast(target, x, y, size, reconstruction);
  }
};

// A path that reconstructs each block where it is read, into the context's buffers.
template <typename Path>
struct Immediate : Path {
  static void beginSuperblock(DecodeContext&, const SampleView&, int) {}
  static void endSuperblock(DecodeContext&) {}

  [[gnu::always_inline]] static bool block(DecodeContext& ctx, typename Path::Symbols& io,
                                           const SampleView& target, int x, int y,
                                           int sizeIndex, int planeClass, bool repeat,
                                           bool reconstruct) {
    const int size = blockSizeOf(sizeIndex);
    int32_t* reconstruction = ctx.reconstruction[sizeIndex].data();
    if (reconstruct) Path::prefetch(target, x, y, size);
    if (!repeat && !Path::decodeBlock(ctx, io, sizeIndex, planeClass,
                                      reconstruct ? reconstruction : nullptr))
      return false;
    if (reconstruct) Path::store(target, x, y, size, reconstruction);
    return true;
  }
};

// ---- the pipelined path ----

// The fast path's reading; each block goes into the context's job with its coefficients, a
// repeat with a copy of those of the last coded block of its size.
struct PipelinedPath {
  using Symbols = FastSymbols;

  static void beginSuperblock(DecodeContext& ctx, const SampleView& target, int sx) {
    SuperblockJob& job = ctx.pipeline->nextJob();
    job.target = target;
    job.inOrder = !target.clipped && sx + 64 > target.width;
    job.indexInPlane = ctx.superblockInPlane;
    job.planeStored = ctx.planeStored;
    ctx.job = &job;
    ctx.lastInJob.fill(-1);
  }

  // The last coded block of each size kept out of the job, whose slot the workers reuse.
  static void endSuperblock(DecodeContext& ctx) {
    SuperblockJob& job = *ctx.job;
    for (int s = 0; s < kSizeCount; ++s) {
      if (ctx.lastInJob[s] < 0) continue;
      const BlockJob& block = job.blocks[static_cast<size_t>(ctx.lastInJob[s])];
      ctx.lastPositions[s].assign(job.positions.begin() + block.first,
                                  job.positions.begin() + block.first + block.count);
      ctx.lastValues[s].assign(job.values.begin() + block.first,
                               job.values.begin() + block.first + block.count);
    }
    ++ctx.superblockInPlane;
    ctx.pipeline->publish();
  }

  [[gnu::always_inline]] static bool block(DecodeContext& ctx, Symbols& io, const SampleView&,
                                           int x, int y, int sizeIndex, int planeClass,
                                           bool repeat, bool) {
    SuperblockJob& job = *ctx.job;
    const int size = blockSizeOf(sizeIndex);
    const int first = job.coefficientCount;
    uint16_t* positions = job.positions.data();
    int32_t* values = job.values.data();
    if (repeat) {
      const int from = ctx.lastInJob[sizeIndex];
      if (from >= 0) {
        const BlockJob& source = job.blocks[static_cast<size_t>(from)];
        std::copy_n(positions + source.first, source.count, positions + first);
        std::copy_n(values + source.first, source.count, values + first);
        job.coefficientCount += source.count;
      } else {
        const auto count = static_cast<int>(ctx.lastPositions[sizeIndex].size());
        std::copy_n(ctx.lastPositions[sizeIndex].data(), count, positions + first);
        std::copy_n(ctx.lastValues[sizeIndex].data(), count, values + first);
        job.coefficientCount += count;
      }
      job.blocks.push_back({x, y, size, first, job.coefficientCount - first});
      return true;
    }
    struct Dequantised : ReadLevels {
      const int32_t* inverse;
      const uint16_t* order;  // null for 8x8, whose list order is raster order
      uint16_t* positions;
      int32_t* values;
      int count;
      MagnitudeRowsAhead ahead;
      void putDc(int32_t dc) {
        ahead.after(0);
        positions[count] = 0;
        values[count++] = dequantiseLevel(dc, inverse[0]);
      }
      void put(int position, int32_t level) {
        ahead.after(position);
        const int raster = order != nullptr ? order[position] : position;
        positions[count] = static_cast<uint16_t>(raster);
        values[count++] = dequantiseLevel(level, inverse[raster]);
      }
    } levels;
    levels.inverse = ctx.quant[sizeIndex].inverse.data();
    levels.order = sizeIndex == kIndex8 ? nullptr : zigzagOrder(size).data();
    levels.positions = positions;
    levels.values = values;
    levels.ahead = {ctx.models.levelTable(sizeIndex), ModelTables::kLevelRow[static_cast<size_t>(sizeIndex)]};
    levels.count = first;
    if (!codeBlockLevels(io, BlockModels(ctx.models, sizeIndex),
                         ctx.dcPredictors[sizeIndex][planeClass], levels))
      return false;
    job.coefficientCount = levels.count;
    ctx.lastInJob[sizeIndex] = static_cast<int>(job.blocks.size());
    job.blocks.push_back({x, y, size, first, levels.count - first});
    return true;
  }
};

// One superblock's partition and blocks, on either path: each path a function of its own,
// with the coder's state in registers throughout the fast one.
template <typename Path>
[[gnu::noinline]] bool decodeSuperblock(DecodeContext& ctx, const SampleView& target, int sx,
                                        int sy, int planeClass) {
  BlockSizeMap& map = ctx.map;
  if (ctx.modeCounts.empty()) ctx.modeCounts.emplace_back();
  Path::beginSuperblock(ctx, target, sx);
  typename Path::Symbols io(ctx);
  // Without samples (a check pass) only the syntax is read.
  const bool reconstruct = target.samples != nullptr;
  for (int cellX = 0; cellX < 8; ++cellX) {
    for (int cellY = 0; cellY < 8; ++cellY) {
      if (!map.isFree(cellX, cellY)) continue;
      const int mode = modeSymbol(io, ctx.models, 0);
      if (mode >= static_cast<int>(ModelTables::kModeRowSize))
        return fail(ctx, "a block mode beyond the mode models");
      const bool keep = mode >= kModeKeep;
      ++ctx.modeCounts.back()[keep ? kModeKeep : mode];
      const int sizeIndex = keep ? ctx.lastSizeIndex : modeSizeIndex(mode);
      const int span = spanOf(sizeIndex);
      if (cellX + span > 8 || cellY + span > 8 || !map.allFree(cellX, cellY, span))
        return fail(ctx, "a block outside its superblock or over covered cells");
      if (!keep) {
        const int x = sx + 8 * cellX;
        const int y = sy + 8 * cellY;
        if (!Path::block(ctx, io, target, x, y, sizeIndex, planeClass, modeIsRepeat(mode),
                         reconstruct))
          return false;
        ctx.lastSizeIndex = sizeIndex;
      }
      map.cover(cellX, cellY, span);
    }
  }
  map.nextSuperblock();
  Path::endSuperblock(ctx);
  return true;
}

// Threads that reconstruct beside the reader. Once the reader was made cheaper, two fell
// behind it on some photographs: three took a 4-5 MP one up to 8% faster, a fourth gained no
// more there.
// More than that only spin and sleep, and on a 24 MP picture fourteen made `d` three times
// slower than one on a busy machine. On large pictures the workers also take the faults of
// the planes' fresh pages, which the kernel zeroes: there four kept up where fewer fell behind.
constexpr int kFewestReconstructors = 3;
constexpr int kMostReconstructors = 4;
constexpr uint64_t kSamplesPerReconstructor = uint64_t{6} << 20;

int reconstructorsFor(uint64_t pictureSamples) {
  return static_cast<int>(std::clamp<uint64_t>(pictureSamples / kSamplesPerReconstructor,
                                               kFewestReconstructors, kMostReconstructors));
}

// The model tables are fresh zero pages. The reader's first touch of one is a read, which maps
// the shared zero page, and the model's update then copies it, which makes the system flush
// every reconstructing thread's view of it: on a 4 MP photograph those faults took the reader
// a third as long as its reading. A worker has the parts the symbols reach backed with pages
// of their own before the reader needs them: the signs and modes, the magnitude rows (of the
// sparse 8x8 ones, a page in four, only the page each row starts in) and the DC trees, and
// the run tables. The room after the DC trees, which only damaged streams reach, is left to
// fault. Alone, the reader gained nothing from backing them itself; on small pictures, which
// reach few of those pages, the backing costs more than the faults it saves (a 0.06 MP
// picture took 4 ms longer).
constexpr uint64_t kPrefaultedModelsFrom = uint64_t{4} << 20;  // samples

std::vector<MemoryRegion> modelRegions(ModelTables& models, uint64_t pictureSamples) {
  std::vector<MemoryRegion> regions;
  if (pictureSamples < kPrefaultedModelsFrom) return regions;
  regions.push_back({models.signTable(kIndex8), models.modeRow() + ModelTables::kModeRowSize});
  const size_t row8 = ModelTables::kLevelRow[kIndex8];
  for (size_t position = 0; position < 64; ++position) {
    BitModel* row = models.levelTable(kIndex8) + position * row8;
    regions.push_back({row, row + 2048});
  }
  regions.push_back({models.levelTable(kIndex16), models.dcTree(kIndex64) + kBucketCount});
  regions.push_back({models.run8(), models.runTrees(kIndex64) + 4096 * kBucketCount});
  return regions;
}

// The path a plane takes: the pipelined one needs samples to make and a worker.
DecoderPath planePath(DecodeContext& ctx, const SampleView& target) {
  if (ctx.path != DecoderPath::kPipelined) return ctx.path;
  if (target.samples == nullptr) return DecoderPath::kFast;
  if (ctx.pipeline == nullptr) {
    const int threads = workerCount(ctx.workers);
    if (threads < 2) return DecoderPath::kFast;
    const auto regions = modelRegions(ctx.models, ctx.pictureSamples);
    ctx.pipeline = std::make_unique<ReconstructionPipeline>(
        std::min(threads - 1, reconstructorsFor(ctx.pictureSamples)), regions);
  }
  if (ctx.pipeline->workers() == 0) return DecoderPath::kFast;
  ctx.planeStored = ctx.pipeline->newPlane();
  ctx.superblockInPlane = 0;
  return DecoderPath::kPipelined;
}

Status decodeSuperblocks(DecodeContext& ctx, const SampleView& target, int planeClass) {
  ctx.modeCounts.emplace_back();
  const DecoderPath path = planePath(ctx, target);
  for (int sx = 0; sx < target.width; sx += 64) {
    for (int sy = 0; sy < target.height; sy += 64) {
      bool sound;
      if (path == DecoderPath::kPipelined)
        sound = decodeSuperblock<PipelinedPath>(ctx, target, sx, sy, planeClass);
      else if (path == DecoderPath::kFast)
        sound = decodeSuperblock<Immediate<FastPath>>(ctx, target, sx, sy, planeClass);
      else
        sound = decodeSuperblock<Immediate<PlainPath>>(ctx, target, sx, sy, planeClass);
      if (!sound) return damagedStatus(ctx);
      // A sound stream never needs a byte or bit past its end.
      if (readPastEnd(ctx)) {
        fail(ctx, "the coded streams end early");
        return damagedStatus(ctx);
      }
      if (ctx.report != nullptr) ctx.report->advance(++ctx.superblocksRead);
    }
  }
  return Status::ok();
}

}  // namespace

DecoderPath defaultDecoderPath() {
  // kPipelined falls back to kFast where it has no thread to hand the blocks to.
  return plainPathForced() ? DecoderPath::kPlain : DecoderPath::kPipelined;
}

DecodeContext::DecodeContext()
    : list(64 * 64), matrix(64 * 64), dequantised(64 * 64), touched(64 * 64) {
  for (int s = 0; s < kSizeCount; ++s)
    reconstruction[s].assign(static_cast<size_t>(blockSizeOf(s) * blockSizeOf(s)), 0);
}

DecodeContext::~DecodeContext() { finishReconstruction(*this); }

void finishReconstruction(DecodeContext& ctx) {
  if (ctx.pipeline == nullptr) return;
  if (ctx.damage.empty())
    ctx.pipeline->finish();
  else
    ctx.pipeline->abandon();
  ctx.pipeline.reset();
  ctx.job = nullptr;
}

void DecodeContext::start(std::span<const uint8_t> rangeStream,
                          std::span<const uint8_t> rawStream) {
  range.start(rangeStream);
  raw = RawBitReader(rawStream);
  models.reset();
  for (auto& row : dcPredictors) row.fill(0);
  lastSizeIndex = 0;
  modeCounts.clear();
  superblocksRead = 0;
  finishReconstruction(*this);
  damage.clear();
  for (int s = 0; s < kSizeCount; ++s) {
    lastPositions[s].clear();
    lastValues[s].clear();
  }
}

Status decodePlane(DecodeContext& ctx, uint8_t* plane, int width, int height, int quality,
                   int planeClass) {
  buildQuantTables(ctx.quant, quality, planeClass);
  if (width <= 0 || height <= 0) return Status::ok();
  ctx.map = BlockSizeMap{};
  return decodeSuperblocks(ctx, SampleView::plane(plane, width, height), planeClass);
}

Status decodeChannels(DecodeContext& ctx, std::span<uint8_t* const> planes, int width, int height,
                      int quality) {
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
