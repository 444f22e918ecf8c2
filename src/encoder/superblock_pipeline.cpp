// SPDX-License-Identifier: Apache-2.0
// Pipelined plane encoding: block decisions and write-back of many superblocks on all threads,
// the block syntax coded in coding order behind them, with the same bytes as the plain path.

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "bitstream/value_coding.h"
#include "common/parallel.h"
#include "common/progress.h"
#include "encoder/plane_encoder.h"
#include "format/block_access_fast.h"
#include "format/quant.h"

namespace tav {
namespace {

// Why this may run out of order: the decisions and write-back of a block never look at the
// entropy coder. The repeat flag is the only part of a block's outcome that depends on
// earlier blocks in coding order, and a repeat writes back exactly the trial's
// reconstruction, so the flag is settled while coding, in order. Two sample-level orders
// remain, and both concern only superblocks that reach past the plane (see isInside):
//  - in a separate plane, an 8x8 block past the right edge reads and writes the first samples
//    of the following rows (superblock column 0, or further down the only column);
//  - an 8x8 gather that reaches past the plane keeps, in the entries it skips, what the
//    previous 8x8 gather in coding order left there.
// Superblocks wholly inside the plane have neither order and are decided in parallel; the
// others are decided one after another in coding order, each from its predecessor's 8x8
// trial samples, once everything before them has been written back. The channels of one
// interleaved picture share each pixel's bytes, so a superblock of a channel is decided only
// after the same superblock of the channel before.

// The most threads that decide beside the coder. On 15 shared cores at a load of 4 to 5, the
// planes of a 24 MP picture took 212 ms (4:4:4) and 162 ms (4:2:0) with 10 deciders and 287 and
// 197 ms with 14 (medians of 7 interleaved runs): past about ten, more deciders take cores from
// the coder and each other rather than keep further ahead.
constexpr int kMostDeciders = 10;

struct DecidedBlock {
  uint8_t cellX = 0;
  uint8_t cellY = 0;
  uint8_t sizeIndex = kIndex8;
  int16_t dc = 0;
  uint16_t firstLevel = 0;  // into SuperblockRecord::levels
  uint16_t levelCount = 0;
};

// What coding needs of a decided superblock: its blocks and their nonzero levels in coding
// order, listed by the deciders so that the one coding thread does not scan the zeros. The
// blocks tile the superblock, so their lists hold fewer than 64 x 64 entries in all.
struct SuperblockRecord {
  int blockCount = 0;
  std::array<DecidedBlock, 64> blocks{};
  // Left unset until a decider lists into it: zeroing a ring of these cost the coding
  // thread as much as coding a small plane.
  std::array<CodedLevel, 64 * 64> levels;
};

void decideSuperblock(TrialSet& trials, const QuantTables& quant, const SampleView& source, int x0,
                      int y0, SuperblockRecord& record) {
  BlockSizeMap map;  // every cell free
  record.blockCount = 0;
  int listed = 0;
  for (int cellX = 0; cellX < 8; ++cellX) {
    for (int cellY = 0; cellY < 8; ++cellY) {
      if (!map.isFree(cellX, cellY)) continue;
      const int s =
          decideSize(trials, quant, map, source, x0, y0, cellX, cellY, BlockGather::kFast);
      const TrialBuffers& chosen = trials[s];
      const int size = blockSizeOf(s);
      storeFast(source, x0 + 8 * cellX, y0 + 8 * cellY, size, chosen.reconstruction.data());
      map.cover(cellX, cellY, spanOf(s));
      const int count = listCodedLevels(chosen.levels.data(), s, record.levels.data() + listed);
      record.blocks[static_cast<size_t>(record.blockCount++)] =
          DecidedBlock{static_cast<uint8_t>(cellX),   static_cast<uint8_t>(cellY),
                       static_cast<uint8_t>(s),       static_cast<int16_t>(chosen.levels[0]),
                       static_cast<uint16_t>(listed), static_cast<uint16_t>(count)};
      listed += count;
    }
  }
}

int tableClassOf(int planeClass) { return isChromaClass(planeClass) ? 1 : 0; }

// The last block of a size coded with its coefficients, which a later block of that size may
// repeat: its levels as a list, and whether chroma (1) or luma (0) tables coded it (-1 for the
// all-zero start).
struct RepeatReference {
  int32_t dc = 0;
  std::vector<CodedLevel> levels = std::vector<CodedLevel>(64 * 64);
  int count = 0;
  int tables = -1;

  bool sameLevels(int32_t otherDc, const CodedLevel* list, int otherCount) const {
    return dc == otherDc && count == otherCount && std::equal(list, list + count, levels.begin());
  }
};
using RepeatReferences = std::array<RepeatReference, kSizeCount>;

// The context's references (raster levels) as lists, and back once the plane is coded.
void loadReferences(const EncodeContext& ctx, RepeatReferences& refs) {
  for (int s = kIndex32; s < kSizeCount; ++s) {
    RepeatReference& ref = refs[static_cast<size_t>(s)];
    const int32_t* levels = ctx.repeatLevels[s].data();
    ref.dc = levels[0];
    ref.count = listCodedLevels(levels, s, ref.levels.data());
    ref.tables = ctx.repeatTables[s];
  }
}

void storeReferences(const RepeatReferences& refs, EncodeContext& ctx) {
  for (int s = kIndex32; s < kSizeCount; ++s) {
    const RepeatReference& ref = refs[static_cast<size_t>(s)];
    expandCodedLevels(ref.dc, ref.levels.data(), ref.count, s, ctx.repeatLevels[s].data());
    ctx.repeatTables[s] = ref.tables;
  }
}

// The plain path's repeat test: equal levels and an equal reconstruction. Equal levels give
// an equal reconstruction with equal tables (and with the all-zero start, whatever the
// tables); only across chroma and luma tables are both reconstructions formed.
bool repeatsReference(EncodeContext& ctx, const QuantTables& quant, const RepeatReference& ref,
                      const DecidedBlock& block, const CodedLevel* list, int tableClass) {
  if (!ref.sameLevels(block.dc, list, block.levelCount)) return false;
  if (ref.tables < 0 || ref.tables == tableClass) return true;
  const int sizeIndex = block.sizeIndex;
  TrialBuffers& trial = ctx.trials[sizeIndex];
  expandCodedLevels(block.dc, list, block.levelCount, sizeIndex, trial.levels.data());
  const QuantTable& current = quant[sizeIndex];
  reconstructLevels(trial, current, sizeIndex);
  QuantTable other;
  buildQuantTable(other, current.size, current.quality, ref.tables == 1 ? kClassV : kClassY);
  TrialBuffers reference(current.size);
  reference.levels = trial.levels;
  reconstructLevels(reference, other, sizeIndex);
  return trial.reconstruction == reference.reconstruction;
}

void codeSuperblock(EncodeContext& ctx, const QuantTables& quant, RepeatReferences& refs,
                    const SuperblockRecord& record, int planeClass) {
  const int tableClass = tableClassOf(planeClass);
  for (int b = 0; b < record.blockCount; ++b) {
    const DecidedBlock& block = record.blocks[static_cast<size_t>(b)];
    const int s = block.sizeIndex;
    const CodedLevel* list = record.levels.data() + block.firstLevel;
    RepeatReference& ref = refs[static_cast<size_t>(s)];
    if (s != kIndex64 && repeatsReference(ctx, quant, ref, block, list, tableClass)) {
      encodeUnary(ctx.range, repeatMode(s), ctx.models.modeRow());
      continue;
    }
    encodeUnary(ctx.range, codedMode(s), ctx.models.modeRow());
    encodeLevelList(ctx, s, planeClass, block.dc, list, block.levelCount);
    if (s != kIndex64) {
      ref.dc = block.dc;
      ref.count = block.levelCount;
      std::copy(list, list + block.levelCount, ref.levels.begin());
      ref.tables = tableClass;
    }
  }
}

// The superblocks of one plane in coding order, numbered on from the planes before it.
struct PlaneGrid {
  const CodedPlane* plane = nullptr;
  int rows = 0;
  int first = 0;  // the number of the plane's first superblock
  int total = 0;

  // Of superblock i of this plane.
  int originX(int i) const { return (i / rows) * 64; }
  int originY(int i) const { return (i % rows) * 64; }
  bool isInside(int i) const {
    return originX(i) + 64 <= plane->source.width && originY(i) + 64 <= plane->source.height;
  }
};

// Every superblock of the picture, plane after plane in coding order.
struct PictureGrid {
  std::vector<PlaneGrid> planes;  // those with superblocks
  int total = 0;

  explicit PictureGrid(std::span<const CodedPlane> all) {
    for (const CodedPlane& plane : all) {
      const int rows = (plane.source.height + 63) / 64;
      const int count = plane.source.width > 0 ? ((plane.source.width + 63) / 64) * rows : 0;
      if (count == 0) continue;
      planes.push_back(PlaneGrid{&plane, rows, total, count});
      total += count;
    }
  }
  // The same superblock of the plane before when both are channels of one interleaved
  // picture, else -1. Their pixels share bytes: a channel's block store blends whole pieces
  // of the pixels' bytes, so the two must not be decided at once.
  int sharedBefore(int g) const {
    size_t p = 0;
    while (p + 1 < planes.size() && g >= planes[p + 1].first) ++p;
    if (p == 0) return -1;
    const SampleView& own = planes[p].plane->source;
    const SampleView& before = planes[p - 1].plane->source;
    const bool shared = own.samples == before.samples && own.clipped && own.channels > 1 &&
                        planes[p].total == planes[p - 1].total;
    return shared ? g - planes[p].first + planes[p - 1].first : -1;
  }
  // The plane of superblock g; g - first numbers it within the plane.
  const PlaneGrid& planeOf(int g) const {
    size_t p = 0;
    while (p + 1 < planes.size() && g >= planes[p + 1].first) ++p;
    return planes[p];
  }
};

}  // namespace

void encodePlanesPipelined(EncodeContext& ctx, std::span<const CodedPlane> planes) {
  const PictureGrid grid(planes);
  const int total = grid.total;
  if (total > 0) {
    RepeatReferences refs;
    loadReferences(ctx, refs);
    // The 8x8 trial samples after each superblock, for a successor that reaches past its
    // plane; the first superblock of a plane follows the last of the plane before.
    std::vector<std::array<int32_t, 64>> carried(static_cast<size_t>(total));
    auto carryInto = [&](int g, TrialSet& trials) {
      const int32_t* from =
          g > 0 ? carried[static_cast<size_t>(g - 1)].data() : ctx.trials[kIndex8].samples.data();
      std::copy(from, from + 64, trials[kIndex8].samples.begin());
    };
    auto isInside = [&](int g) {
      const PlaneGrid& plane = grid.planeOf(g);
      return plane.isInside(g - plane.first);
    };
    auto decide = [&](int g, TrialSet& trials, SuperblockRecord& record) {
      const PlaneGrid& plane = grid.planeOf(g);
      const int i = g - plane.first;
      decideSuperblock(trials, plane.plane->quant, plane.plane->source, plane.originX(i),
                       plane.originY(i), record);
      std::copy(trials[kIndex8].samples.begin(), trials[kIndex8].samples.end(),
                carried[static_cast<size_t>(g)].begin());
    };
    // The coder's own time, the part of the planes that no thread count shortens: timed only
    // for a caller that asked for reports.
    const bool timed = ctx.report != nullptr && ctx.report->active();
    std::chrono::steady_clock::duration coding{};
    // The coder's waits for a decision: what keeps the planes from taking the coder's time.
    std::chrono::steady_clock::duration waiting{};
    auto code = [&](int g, const SuperblockRecord& record) {
      const CodedPlane& plane = *grid.planeOf(g).plane;
      if (!timed) return codeSuperblock(ctx, plane.quant, refs, record, plane.planeClass);
      const auto start = std::chrono::steady_clock::now();
      codeSuperblock(ctx, plane.quant, refs, record, plane.planeClass);
      coding += std::chrono::steady_clock::now() - start;
      ctx.report->advance(static_cast<uint64_t>(g) + 1);
    };

    auto decideAndCodeInOrder = [&] {
      TrialSet trials = makeTrialSet();
      SuperblockRecord record;
      for (int g = 0; g < total; ++g) {
        if (!isInside(g)) carryInto(g, trials);
        decide(g, trials, record);
        code(g, record);
      }
    };

    const int threads = std::min({workerCount(ctx.workers), kMostDeciders + 1, total + 1});
    if (threads == 1) {
      decideAndCodeInOrder();
    } else {
      // This thread codes the records in coding order; the others claim superblocks in coding
      // order, through every plane, and decide them into a ring of records, so memory stays
      // bounded and the next plane is decided while this thread codes the end of the one
      // before. Everything the deciders use is allocated here, so that nothing can throw
      // inside them.
      const int ringSize = std::max(32, 16 * threads);
      const std::unique_ptr<SuperblockRecord[]> ring(
          new SuperblockRecord[static_cast<size_t>(ringSize)]);
      std::vector<TrialSet> workspaces;
      workspaces.reserve(static_cast<size_t>(threads - 1));
      for (int t = 1; t < threads; ++t) workspaces.push_back(makeTrialSet());
      std::vector<std::atomic<uint8_t>> decided(static_cast<size_t>(total));
      for (auto& flag : decided) flag.store(0);
      auto isDecided = [&](int g) { return decided[static_cast<size_t>(g)].load() != 0; };
      std::atomic<int> nextClaim{0};
      std::atomic<int> codedCount{0};
      // Waits never spin: deciders sleep on a full ring for long stretches, and on a loaded
      // machine a spinning thread takes the core from the very thread it waits for.
      ProgressSignal decidedSignal;  // a superblock was decided
      ProgressSignal codedSignal;    // the coder freed ring slots
      auto decideClaimed = [&](TrialSet& work) {
        int knownDecided = 0;  // every superblock below it is decided
        for (int g = nextClaim.fetch_add(1); g < total; g = nextClaim.fetch_add(1)) {
          // The ring slot is free once the record that held it is coded.
          codedSignal.waitUntil([&] { return codedCount.load() > g - ringSize; });
          if (!isInside(g)) {
            // Everything before it in coding order has been written back.
            for (; knownDecided < g; ++knownDecided)
              decidedSignal.waitUntil([&] { return isDecided(knownDecided); });
            carryInto(g, work);
          } else if (const int shared = grid.sharedBefore(g); shared >= knownDecided) {
            // On pictures of more superblocks than threads this has long been decided.
            decidedSignal.waitUntil([&] { return isDecided(shared); });
          }
          decide(g, work, ring[static_cast<size_t>(g % ringSize)]);
          decided[static_cast<size_t>(g)].store(1);
          decidedSignal.notify();
        }
      };
      // Plain threads rather than an OpenMP team: a team's barrier spins, and the deciders
      // finish well before the coder does. Any number of deciders gives the same bytes, so a
      // thread the system refuses is simply not used.
      std::vector<WorkerThread> deciders;
      deciders.reserve(workspaces.size());
      for (TrialSet& work : workspaces) {
        try {
          deciders.emplace_back(decideClaimed, std::ref(work));
        } catch (const std::system_error&) {
          break;
        }
      }
      if (deciders.empty()) {
        decideAndCodeInOrder();
      } else {
        // Freed slots are announced half a ring at a time, and always before the coder itself
        // waits. The deciders outpace the coder, so they keep the ring full and sleep on it;
        // each announcement wakes all of them, which costs the coder a system call and the
        // wake-ups, so it is made rarely: half a ring still keeps far ahead of the coder.
        const int batch = ringSize / 2;
        try {
          for (int g = 0; g < total; ++g) {
            if (!isDecided(g)) {
              const auto start = timed ? std::chrono::steady_clock::now()
                                       : std::chrono::steady_clock::time_point{};
              codedSignal.notify();
              decidedSignal.waitUntil([&] { return isDecided(g); });
              if (timed) waiting += std::chrono::steady_clock::now() - start;
            }
            code(g, ring[static_cast<size_t>(g % ringSize)]);
            codedCount.store(g + 1);
            if ((g + 1) % batch == 0 || g + 1 == total) codedSignal.notify();
          }
        } catch (...) {
          // Out of memory while coding: release every decider, so that they end and join.
          codedCount.store(total + ringSize);
          codedSignal.notify();
          throw;
        }
      }
    }

    if (timed) {
      ctx.report->measured("coder", std::chrono::duration<double>(coding).count());
      if (threads > 1)
        ctx.report->measured("waited", std::chrono::duration<double>(waiting).count());
    }
    // Leave the context as the plain path does, plane by plane: the last 8x8 gather and the
    // repeat references.
    storeReferences(refs, ctx);
    std::copy(carried.back().begin(), carried.back().end(), ctx.trials[kIndex8].samples.begin());
  }
  // The maps: every cell free, a separate plane's map new.
  for (const PlaneGrid& plane : grid.planes) {
    if (plane.plane->ownMap) ctx.map = BlockSizeMap{};
    ctx.map.mark += static_cast<uint32_t>(plane.total);
  }
  if (!planes.empty()) ctx.quant = planes.back().quant;
}

}  // namespace tav
