// SPDX-License-Identifier: Apache-2.0
// The one coefficient syntax from its three sides: a list the coder writes is what both
// decoder paths read back, and what the cost model prices it at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bitstream/value_coding.h"
#include "decoder/plane_decoder.h"
#include "encoder/plane_encoder.h"
#include "encoder/rd_cost.h"
#include "format/block_access.h"
#include "format/quant.h"
#include "format/zigzag.h"
#include "transform/dct.h"

namespace tav {
namespace {

struct ListCase {
  int sizeIndex;
  int density;      // in 1/64: how many positions hold a level
  int32_t largest;  // magnitudes are 1..largest
  unsigned seed;
};

struct Random {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// The block's levels in coding order (entry 0 the DC) and as the coder's list.
struct Block {
  std::vector<int32_t> codingOrder;
  std::vector<CodedLevel> list;
};

Block randomBlock(const ListCase& c) {
  const int count = blockSizeOf(c.sizeIndex) * blockSizeOf(c.sizeIndex);
  Random random{c.seed};
  Block block;
  block.codingOrder.assign(static_cast<size_t>(count), 0);
  block.codingOrder[0] = static_cast<int32_t>(random.next() % 401) - 200;
  for (int i = 1; i < count; ++i) {
    if (static_cast<int>(random.next() % 64) >= c.density) continue;
    const int32_t magnitude =
        1 + static_cast<int32_t>(random.next() % static_cast<uint32_t>(c.largest));
    const int32_t level = random.next() % 2 ? magnitude : -magnitude;
    block.codingOrder[static_cast<size_t>(i)] = level;
    block.list.push_back(CodedLevel{static_cast<uint16_t>(i), static_cast<int16_t>(level)});
  }
  return block;
}

// The cost of the block summed symbol by symbol in the order the search efforts rely on:
// the DC, then each level's run + magnitude + sign added as one, then the end of the list.
float referenceCost(ModelTables& m, int sizeIndex, const std::vector<int32_t>& list,
                    int32_t predictor) {
  const SymbolCosts costs(m);
  auto unary = [](int n, const BitModel* row) {
    float bits = bitCost(0, row[n]);
    for (int k = 0; k < n; ++k) bits += bitCost(1, row[k]);
    return bits;
  };
  auto run = [&](int position, int previousRun, int r) {
    if (sizeIndex == kIndex8) return unary(r, m.run8() + position * 64);
    if (sizeIndex == kIndex16)
      return unary(r % 16, m.run16() + position * 256) +
             unary(r / 16, m.run16() + (r % 16) * 256 + 128);
    return costs.value(r, m.runTrees(sizeIndex) + previousRun * 64);
  };
  const size_t row = ModelTables::kLevelRow[static_cast<size_t>(sizeIndex)];
  float bits = costs.value(mapSigned(list[0] - predictor), m.dcTree(sizeIndex));
  int position = 0, previousRun = 0, lastSign = 0;
  for (int i = 1; i < static_cast<int>(list.size()); ++i) {
    const int32_t v = list[static_cast<size_t>(i)];
    if (v == 0) continue;
    const int r = i - position;
    const int sign = v > 0 ? 1 : 0;
    bits += run(position, previousRun, r) +
            unary(std::abs(v) - 1, m.levelTable(sizeIndex) + static_cast<size_t>(i) * row) +
            bitCost(sign, m.signTable(sizeIndex)[r * 2 + lastSign]);
    position = i;
    previousRun = r;
    lastSign = sign;
  }
  return bits + run(position, previousRun, 0);
}

// Random lists of every size, sparse to full, with magnitudes up to the limit of the size and
// runs up to the whole block.
TEST(CoefficientSyntax, ListsReadBackOnBothPathsAndPriceAsTheirSymbols) {
  const ListCase cases[] = {
      {kIndex8, 0, 1, 1},       {kIndex8, 8, 3, 2},   {kIndex8, 64, 255 * 8, 3},
      {kIndex8, 1, 255 * 8, 4}, {kIndex16, 4, 5, 5},  {kIndex16, 64, 255 * 16, 6},
      {kIndex16, 1, 40, 7},     {kIndex32, 2, 9, 8},  {kIndex32, 48, 255 * 32, 9},
      {kIndex32, 0, 1, 10},     {kIndex64, 1, 3, 11}, {kIndex64, 20, 255 * 64, 12},
      {kIndex64, 64, 2, 13},
  };
  constexpr int kQuality = 200;
  constexpr int kPlaneClass = kClassY;
  // Four superblocks side by side, each a block of the case and keep modes over the cells
  // it leaves: the models the later blocks are priced and read with have moved from their
  // start, as in a picture.
  constexpr int kBlocks = 4;
  constexpr int kWidth = 64 * kBlocks;
  for (const ListCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << blockSizeOf(c.sizeIndex) << " seed " << c.seed);
    const int size = blockSizeOf(c.sizeIndex);
    QuantTables quant;
    buildQuantTables(quant, kQuality, kPlaneClass);
    auto encoder = std::make_unique<EncodeContext>();
    std::vector<uint8_t> expected(kWidth * 64, 0xEE);
    int32_t lastDc = 0;
    for (int b = 0; b < kBlocks; ++b) {
      ListCase blockCase = c;
      blockCase.seed = c.seed * 16 + static_cast<unsigned>(b);
      Block block = randomBlock(blockCase);
      if (c.seed == 11) {  // a single level at the last position: the longest run there is
        std::fill(block.codingOrder.begin() + 1, block.codingOrder.end(), 0);
        block.codingOrder.back() = -7;
        block.list = {CodedLevel{static_cast<uint16_t>(size * size - 1), -7}};
      }
      encodeUnary(encoder->range, codedMode(c.sizeIndex), encoder->models.modeRow());
      const int32_t predictor = encoder->dcPredictors[c.sizeIndex][kPlaneClass];
      EXPECT_EQ(
          SymbolCosts(encoder->models).block(c.sizeIndex, block.codingOrder.data(), predictor),
          referenceCost(encoder->models, c.sizeIndex, block.codingOrder, predictor))
          << "block " << b;
      encodeLevelList(*encoder, c.sizeIndex, kPlaneClass, block.codingOrder[0], block.list.data(),
                      static_cast<int>(block.list.size()));
      const int cells = (8 / spanOf(c.sizeIndex)) * (8 / spanOf(c.sizeIndex));
      for (int k = 1; k < cells; ++k)
        encodeUnary(encoder->range, kModeKeep, encoder->models.modeRow());
      lastDc = block.codingOrder[0];

      // What the block must reconstruct to.
      std::vector<int32_t> levels(static_cast<size_t>(size * size));
      expandCodedLevels(block.codingOrder[0], block.list.data(),
                        static_cast<int>(block.list.size()), c.sizeIndex, levels.data());
      std::vector<int32_t> dequantised(levels.size()), reconstruction(levels.size());
      dequantise(quant[static_cast<size_t>(c.sizeIndex)], levels.data(), dequantised.data());
      inverseDct(size, dequantised.data(), reconstruction.data());
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          expected[static_cast<size_t>(y * kWidth + 64 * b + x)] =
              clampSample(reconstruction[static_cast<size_t>(y * size + x)]);
    }
    encoder->range.flush();
    encoder->raw.alignToByte();

    for (DecoderPath path : {DecoderPath::kPlain, DecoderPath::kFast}) {
      SCOPED_TRACE(path == DecoderPath::kFast ? "fast" : "plain");
      auto decoder = std::make_unique<DecodeContext>();
      decoder->path = path;
      decoder->start(encoder->range.bytes(), encoder->raw.bytes());
      std::vector<uint8_t> plane(expected.size(), 0xEE);
      const Status status = decodePlane(*decoder, plane.data(), kWidth, 64, kQuality, kPlaneClass);
      ASSERT_TRUE(status) << decoder->damage;
      EXPECT_EQ(plane, expected);
      EXPECT_EQ(decoder->dcPredictors[c.sizeIndex][kPlaneClass], lastDc);
    }
  }
}

}  // namespace
}  // namespace tav
