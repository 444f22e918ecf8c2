// SPDX-License-Identifier: Apache-2.0
// The trellis over a block's levels finds the cheapest list among every choice it is offered
// (each level kept, lowered by one or dropped), priced by the models the coder has trained.
#include "encoder/rd_trellis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "encoder/plane_encoder.h"
#include "format/quant.h"
#include "format/zigzag.h"

namespace tav {
namespace {

struct Random {
  uint32_t state;
  uint32_t operator()() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Models trained as coding photographs trains them: few levels, small ones, near the start.
void trainModels(EncodeContext& ctx, Random& random) {
  for (int block = 0; block < 2000; ++block) {
    const int sizeIndex = static_cast<int>(random() % kSizeCount);
    const int size = blockSizeOf(sizeIndex);
    std::vector<int32_t>& levels = ctx.trials[sizeIndex].levels;
    std::fill(levels.begin(), levels.end(), 0);
    levels[0] = static_cast<int32_t>(random() % 100);
    for (int i = 1; i < size * size; ++i) {
      const int distance = i / size + i % size;
      if (static_cast<int>(random() % 64) < 40 / (1 + distance))
        levels[static_cast<size_t>(i)] = static_cast<int32_t>(random() % 5) - 2;
    }
    encodeCoefficients(ctx, sizeIndex, 2);
  }
}

double listCost(const SymbolCosts& costs, int sizeIndex, double lambda, const int32_t* list,
                const std::vector<int32_t>& coefficients, const std::vector<int32_t>& inverse) {
  double error = 0;
  for (size_t i = 1; i < coefficients.size(); ++i) {
    const double d = coefficients[i] - dequantiseLevel(list[i], inverse[i]);
    error += d * d;
  }
  return error + lambda * costs.block(sizeIndex, list, list[0]);
}

// For 8x8 and 16x16 the run contexts follow from the last level alone, so the trellis is
// exact: no choice of the offered magnitudes, tried one by one, costs less. For 32x32 and
// 64x64 (runs in the context of the run before) it is never worse than the levels as
// quantised, which its best list alone sometimes was.
TEST(Trellis, CheapestOfEveryOfferedList) {
  auto ctx = std::make_unique<EncodeContext>();
  Random random{2024};
  trainModels(*ctx, random);
  const SymbolCosts costs(ctx->models);
  std::vector<TrellisNode> nodes;
  std::vector<int32_t> scratch;
  int lowered = 0, dropped = 0;
  for (int sizeIndex = 0; sizeIndex < kSizeCount; ++sizeIndex) {
    const int size = blockSizeOf(sizeIndex);
    const size_t count = static_cast<size_t>(size * size);
    QuantTable quant;
    buildQuantTable(quant, size, 200, 2);
    std::vector<int32_t> inverse(count);
    if (sizeIndex == kIndex8)
      inverse = quant.inverse;
    else
      zigzagScan(quant.inverse.data(), inverse.data(), size);
    for (int round = 0; round < 150; ++round) {
      SCOPED_TRACE(testing::Message() << "size " << size << " round " << round);
      std::vector<int32_t> levels(count, 0), coefficients(count, 0);
      levels[0] = static_cast<int32_t>(random() % 50);
      const int k = 1 + static_cast<int>(random() % 6);
      const int spread = k + static_cast<int>(random() % std::min<size_t>(56, count - 8));
      std::vector<int> positions;
      while (static_cast<int>(positions.size()) < k) {
        const int p = 1 + static_cast<int>(random() % static_cast<uint32_t>(spread));
        if (std::find(positions.begin(), positions.end(), p) == positions.end())
          positions.push_back(p);
      }
      for (const int p : positions) {
        const int32_t magnitude = 1 + static_cast<int32_t>(random() % 4);
        const int32_t level = random() % 2 ? magnitude : -magnitude;
        levels[static_cast<size_t>(p)] = level;
        // A coefficient that quantises to the level: within half a step of it.
        const int32_t step = dequantiseLevel(1, inverse[static_cast<size_t>(p)]);
        coefficients[static_cast<size_t>(p)] =
            dequantiseLevel(level, inverse[static_cast<size_t>(p)]) +
            static_cast<int32_t>(random() % static_cast<uint32_t>(step)) - step / 2;
      }
      const int32_t dcStep = dequantiseLevel(1, inverse[0]);
      const double lambda = (0.02 + 0.1 * (random() % 8)) * dcStep * dcStep;

      std::vector<int32_t> chosen = levels;
      trellisLevels(costs, sizeIndex, lambda, chosen.data(), coefficients.data(), inverse.data(),
                    nodes, scratch);
      const double trellis =
          listCost(costs, sizeIndex, lambda, chosen.data(), coefficients, inverse);
      for (const int p : positions) {
        const int32_t before = std::abs(levels[static_cast<size_t>(p)]);
        const int32_t after = std::abs(chosen[static_cast<size_t>(p)]);
        ASSERT_TRUE(after == before || after == before - 1 || after == 0) << p;
        if (after != 0) {
          ASSERT_EQ(chosen[static_cast<size_t>(p)] > 0, levels[static_cast<size_t>(p)] > 0);
        }
        lowered += after == before - 1 && after != 0;
        dropped += after == 0;
      }
      EXPECT_EQ(chosen[0], levels[0]);
      const double scale = 1e-5 * trellis;
      if (sizeIndex >= kIndex16) {
        // Every combination of the offered magnitudes: three choices for each level.
        int combinations = 1;
        for (int i = 0; i < k; ++i) combinations *= 3;
        double best = 1e300;
        std::vector<int32_t> trial = levels;
        for (int c = 0; c < combinations; ++c) {
          int code = c;
          for (const int p : positions) {
            const int32_t level = levels[static_cast<size_t>(p)];
            // Kept, lowered by one, dropped.
            const int choice = code % 3;
            code /= 3;
            const int32_t magnitude = choice == 2 ? 0 : std::abs(level) - choice;
            trial[static_cast<size_t>(p)] =
                magnitude <= 0 ? 0 : (level > 0 ? magnitude : -magnitude);
          }
          best = std::min(best,
                          listCost(costs, sizeIndex, lambda, trial.data(), coefficients, inverse));
        }
        EXPECT_LE(trellis, best + scale);
      } else {
        EXPECT_LE(trellis,
                  listCost(costs, sizeIndex, lambda, levels.data(), coefficients, inverse) + scale);
      }
    }
  }
  // The cases reach both ways of spending fewer bits.
  EXPECT_GT(lowered, 20);
  EXPECT_GT(dropped, 20);
}

}  // namespace
}  // namespace tav
