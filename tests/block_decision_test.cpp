// SPDX-License-Identifier: Apache-2.0
// The one block decision of both plane encoders: either gather gives the same choice, levels
// and reconstruction, those of the chosen trial, and the cell's 8x8 gather stays behind
// whatever size is chosen.
#include "encoder/block_decision.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "format/quant.h"

namespace tav {
namespace {

struct Layout {
  int width, height, channels;  // channels 1: a separate plane, else one channel of them
  int quality;
  int smoothness;  // 0 noise; larger values give smooth areas where large blocks win
};

// Every free cell of every superblock, decided twice, as the plane encoders walk them; the
// map is kept by the plain decision's choices.
TEST(BlockDecision, BothGathersDecideAlike) {
  const Layout layouts[] = {
      {200, 150, 1, 200, 40}, {130, 70, 1, 90, 0},  {67, 190, 1, 500, 200},
      {200, 150, 4, 200, 40}, {131, 77, 3, 90, 120}, {17, 9, 3, 200, 0},
  };
  std::mt19937 random(17);
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(::testing::Message() << layout.width << "x" << layout.height << "x"
                                      << layout.channels << " q" << layout.quality);
    std::vector<uint8_t> samples(
        static_cast<size_t>(layout.width * layout.height * layout.channels));
    for (size_t i = 0; i < samples.size(); ++i) {
      const int pixel = static_cast<int>(i) / layout.channels;
      const int x = pixel % layout.width;
      const int y = pixel / layout.width;
      const int smooth = layout.smoothness == 0 ? 0 : (x * 3 + y * 2) % 256;
      const int noise = layout.smoothness == 0 ? static_cast<int>(random() % 256)
                                               : static_cast<int>(random() % 9) - 4;
      samples[i] = static_cast<uint8_t>(std::clamp(smooth + noise, 0, 255));
    }
    const int channel = layout.channels > 1 ? layout.channels - 2 : 0;
    const SampleView view =
        layout.channels == 1
            ? SampleView::plane(samples.data(), layout.width, layout.height)
            : SampleView::channelOf(samples.data(), layout.width, layout.height, layout.channels,
                                    channel);
    QuantTables quant;
    buildQuantTables(quant, layout.quality, channel);
    TrialSet plain = makeTrialSet();
    TrialSet fast = makeTrialSet();
    int chosen[kSizeCount] = {};
    for (int x0 = 0; x0 < layout.width; x0 += 64) {
      for (int y0 = 0; y0 < layout.height; y0 += 64) {
        BlockSizeMap map;
        for (int cellX = 0; cellX < 8; ++cellX) {
          for (int cellY = 0; cellY < 8; ++cellY) {
            if (!map.isFree(cellX, cellY)) continue;
            const int s =
                decideSize(plain, quant, map, view, x0, y0, cellX, cellY, BlockGather::kPlain);
            const int f =
                decideSize(fast, quant, map, view, x0, y0, cellX, cellY, BlockGather::kFast);
            ASSERT_EQ(s, f) << "superblock " << x0 << "," << y0 << " cell " << cellX << ","
                            << cellY;
            ASSERT_EQ(plain[s].levels, fast[s].levels);
            ASSERT_EQ(plain[s].reconstruction, fast[s].reconstruction);
            // Gathers past the plane keep the previous gather's entries: the two must agree
            // on those too, or later cells would differ.
            ASSERT_EQ(plain[kIndex8].samples, fast[kIndex8].samples);
            // What is left for coding is the chosen trial's, not a stale one.
            TrialBuffers again(blockSizeOf(s));
            again.samples = plain[s].samples;
            transformTrial(again, quant[s], s);
            ASSERT_EQ(again.levels, plain[s].levels);
            ASSERT_EQ(again.reconstruction, plain[s].reconstruction);
            if (s != kIndex8) {
              // A larger choice leaves the cell's own gather behind, untransformed.
              std::vector<int32_t> before = plain[kIndex8].samples;
              view.gather(x0 + 8 * cellX, y0 + 8 * cellY, 8, before.data());
              EXPECT_EQ(plain[kIndex8].samples, before);
            }
            ++chosen[s];
            map.cover(cellX, cellY, spanOf(s));
          }
        }
      }
    }
    if (layout.width >= 130 && layout.height >= 70 && layout.smoothness > 0) {
      EXPECT_GT(chosen[kIndex16] + chosen[kIndex32] + chosen[kIndex64], 0) << "only 8x8 blocks";
    }
  }
}

}  // namespace
}  // namespace tav
