// SPDX-License-Identifier: Apache-2.0
// The syntax of a coded block's levels, written once for everything that walks it: the range
// encoder, the cost model and the two plane decoders. Each supplies a "symbol io":
//
//   static constexpr bool kReads;           // a decoder: values come from the stream, and what
//                                           // it reads is checked
//   int unary(BitModel* row, int limit, int n);
//       a writer codes (or prices) n ones and a zero, n <= limit, and returns n; a reader reads
//       at most limit + 1 bits and returns the count, limit + 1 when row[limit] also gave a 1
//   int32_t value(BitModel* tree, int32_t v);  a bucketed value, the same way round
//   int bit(BitModel& model, int b);           a sign
//   void endGroup();                           the DC, one level or the end of the list is done
//                                              (the cost model sums each group on its own)
//   void damaged(const char* why);             a reader found the stream breaking the syntax
//
// and a "level list" that gives the levels to a writer and takes them from a reader:
//
//   int32_t dc();                    the block's DC level (writers)
//   int nextRun(int position);       the distance to the next nonzero level, 0 after the last
//                                    (writers)
//   int32_t level();                 that level (writers)
//   void putDc(int32_t dc);          the DC level as coded
//   void put(int position, int32_t level);  a level as coded, at its list position
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bitstream/range_coder.h"
#include "bitstream/value_coding.h"
#include "format/blocks.h"
#include "format/model_tables.h"

namespace tav {

// The quantiser never lets a level, DC included, exceed 255 x N in magnitude.
constexpr int32_t levelLimitOf(int sizeIndex) { return 255 * blockSizeOf(sizeIndex); }

// The models one block's symbols use, looked up once per block.
struct BlockModels {
  BlockModels(ModelTables& models, int index)
      : sizeIndex(index),
        dcTree(models.dcTree(index)),
        levels(models.levelTable(index)),
        signs(models.signTable(index)),
        runs(index == kIndex8    ? models.run8()
             : index == kIndex16 ? models.run16()
                                 : models.runTrees(index)),
        levelRow(ModelTables::kLevelRow[static_cast<size_t>(index)]) {}

  int sizeIndex;
  BitModel* dcTree;
  BitModel* levels;  // a row of levelRow models for each list position
  BitModel* signs;   // by run and last sign
  BitModel* runs;    // run8, run16 or the run trees of 32x32 and 64x64
  size_t levelRow;
};

// A block mode; a reader's count past the mode row (kModeRowSize) is left to its caller.
template <typename Io>
[[gnu::always_inline]] inline int modeSymbol(Io& io, ModelTables& models, int mode) {
  return io.unary(models.modeRow(), static_cast<int>(ModelTables::kModeRowSize) - 1, mode);
}

// The run from `position` to the next nonzero level (0: the end of the list). 8x8: unary over
// the row of the position; 16x16: the low and high parts of 16, the high one in the row of the
// low; 32x32 and 64x64: a value in the tree of the previous run. kBrokenRun when a reader found
// a part of 16 or more, which the run's check against the room left then turns away.
inline constexpr int kBrokenRun = 1 << 20;
template <typename Io>
[[gnu::always_inline]] inline int runSymbol(Io& io, const BlockModels& m, int position,
                                            int previousRun, int run) {
  if (m.sizeIndex == kIndex8) return io.unary(m.runs + position * 64, 63 - position, run);
  if (m.sizeIndex == kIndex16) {
    const int low = io.unary(m.runs + position * 256, 15, run % 16);
    if constexpr (Io::kReads) {
      if (low > 15) {
        io.damaged("a 16x16 run part of 16 or more");
        return kBrokenRun;
      }
    }
    const int high = io.unary(m.runs + low * 256 + 128, 15, run / 16);
    if constexpr (Io::kReads) {
      if (high > 15) {
        io.damaged("a 16x16 run part of 16 or more");
        return kBrokenRun;
      }
    }
    return 16 * high + low;
  }
  return io.value(m.runs + previousRun * 64, run);
}

// The magnitude (at least 1) of the level at list position i: unary over the row of i. A
// reader's result may pass the limit of the size by one, which its caller turns away.
template <typename Io>
[[gnu::always_inline]] inline int32_t magnitudeSymbol(Io& io, const BlockModels& m, int i,
                                                      int32_t magnitude) {
  return 1 + io.unary(m.levels + static_cast<size_t>(i) * m.levelRow, levelLimitOf(m.sizeIndex) - 1,
                      magnitude - 1);
}

// The sign of a level (1: positive), by its run and the sign before it.
template <typename Io>
[[gnu::always_inline]] inline int signSymbol(Io& io, const BlockModels& m, int run, int lastSign,
                                             int sign) {
  return io.bit(m.signs[run * 2 + lastSign], sign);
}

// The DC of a coded block against its predictor (updated), then the list of its nonzero AC
// levels as (run, magnitude, sign) in list order, ended by a run of 0. False when a reader
// found damage (reported through io.damaged).
template <typename Io, typename Levels>
[[gnu::always_inline]] inline bool codeBlockLevels(Io& io, const BlockModels& m, int32_t& predictor,
                                                   Levels& levels) {
  const int count = blockSizeOf(m.sizeIndex) * blockSizeOf(m.sizeIndex);
  const int32_t limit = levelLimitOf(m.sizeIndex);
  int32_t dc;
  if constexpr (Io::kReads) {
    dc = predictor + unmapSigned(io.value(m.dcTree, 0));
    if (dc > limit || dc < -limit) {
      io.damaged("a DC level beyond its limit");
      return false;
    }
  } else {
    dc = levels.dc();
    io.value(m.dcTree, mapSigned(dc - predictor));
  }
  predictor = dc;
  levels.putDc(dc);
  io.endGroup();

  int position = 0;
  int previousRun = 0;
  int lastSign = 0;
  for (;;) {
    const int run = runSymbol(io, m, position, previousRun, levels.nextRun(position));
    if (run == 0) break;
    if constexpr (Io::kReads) {
      if (run > count - 1 - position) {
        if (run != kBrokenRun) io.damaged("a run past the end of its block");
        return false;
      }
    }
    position += run;
    previousRun = run;
    const int32_t level = levels.level();
    const int32_t magnitude = magnitudeSymbol(io, m, position, std::abs(level));
    if constexpr (Io::kReads) {
      if (magnitude > limit) {
        io.damaged("a magnitude beyond its limit");
        return false;
      }
    }
    lastSign = signSymbol(io, m, run, lastSign, level > 0 ? 1 : 0);
    levels.put(position, lastSign ? magnitude : -magnitude);
    io.endGroup();
  }
  io.endGroup();
  return true;
}

// The level list of a reader: it gives nothing, and what it takes its owner decides.
struct ReadLevels {
  static int32_t dc() { return 0; }
  static int nextRun(int) { return 0; }
  static int32_t level() { return 0; }
};

}  // namespace tav
