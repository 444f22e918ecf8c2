// SPDX-License-Identifier: Apache-2.0
// The searching encoder: its files decode to exactly what it reconstructed, with only the
// block geometry the standard encoder writes, and spend their bits where they pay.
#include "encoder/rd_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "bitstream/codec_file.h"
#include "bitstream/value_coding.h"
#include "decoder/decode_image.h"
#include "encoder/encode_image.h"
#include "encoder/picture_setup.h"
#include "encoder/plane_encoder.h"
#include "encoder/rd_cost.h"
#include "encoder/rd_tiling.h"
#include "format/model_tables.h"
#include "format/zigzag.h"
#include "imageio/image_load.h"
#include "imageio/image_write.h"
#include "imageio/test_picture.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

DecodedPlanes decodeOrFail(const std::vector<uint8_t>& file) {
  Result<CodecFileView> view = parseCodecFile(file);
  EXPECT_TRUE(view) << view.error().message;
  if (!view) return {};
  Result<DecodedPlanes> planes = decodePlanes(*view);
  EXPECT_TRUE(planes) << planes.error().message;
  return planes ? std::move(*planes) : DecodedPlanes{};
}

// Width and height of the plane coded at `index` (4:2:0: V, U, Y, alpha; 4:4:4: channels).
std::pair<int, int> codedPlaneSize(const DecodedPlanes& planes, int index) {
  if (planes.subsampled() && index < 2) return {(planes.width + 1) / 2, (planes.height + 1) / 2};
  return {planes.width, planes.height};
}

// Modes 0..6 only, blocks of 16 and more inside the plane, and the blocks of each plane in
// exactly the order and at exactly the places where the decoder's walk looks for them: at
// the first free cell of their superblock in column-first order, on free cells only.
void expectStandardGeometry(const std::vector<PlacedBlock>& placed, const DecodedPlanes& planes) {
  size_t next = 0;
  for (int plane = 0; plane < planes.channels; ++plane) {
    const auto [w, h] = codedPlaneSize(planes, plane);
    for (int x0 = 0; x0 < w; x0 += 64) {
      for (int y0 = 0; y0 < h; y0 += 64) {
        std::array<bool, 64> covered{};
        for (int cell = 0; cell < 64;) {
          const int cellX = cell / 8, cellY = cell % 8;  // column-first
          if (covered[static_cast<size_t>(cellY * 8 + cellX)]) {
            ++cell;
            continue;
          }
          ASSERT_LT(next, placed.size()) << "plane " << plane << " ends early";
          const PlacedBlock& b = placed[next++];
          SCOPED_TRACE(::testing::Message() << "plane " << plane << " block at " << b.x << ","
                                            << b.y << " size " << b.size << " mode " << b.mode);
          ASSERT_EQ(b.plane, plane);
          ASSERT_EQ(b.x, x0 + 8 * cellX);
          ASSERT_EQ(b.y, y0 + 8 * cellY);
          ASSERT_GE(b.mode, 0);
          ASSERT_LE(b.mode, 6);
          ASSERT_EQ(b.size, blockSizeOf(modeSizeIndex(b.mode)));
          const int span = b.size / 8;
          ASSERT_LE(cellX + span, 8);
          ASSERT_LE(cellY + span, 8);
          if (b.size > 8) {
            EXPECT_LT(b.x + b.size, w);
            EXPECT_LT(b.y + b.size, h);
          }
          for (int cy = cellY; cy < cellY + span; ++cy)
            for (int cx = cellX; cx < cellX + span; ++cx) {
              ASSERT_FALSE(covered[static_cast<size_t>(cy * 8 + cx)]);
              covered[static_cast<size_t>(cy * 8 + cx)] = true;
            }
        }
      }
    }
  }
  EXPECT_EQ(next, placed.size());
}

struct Geometry {
  int width, height;
};

TEST(SearchEncoder, WriteBackIsWhatTheDecoderReconstructs) {
  const Geometry sizes[] = {{1, 1},   {5, 3},    {16, 16},   {17, 17},   {63, 65},
                            {70, 10}, {129, 65}, {300, 200}, {139, 140}, {130, 130}};
  const int qualities[] = {1, 60, 200, 500, 1000};
  int round = 0;
  for (const Geometry& g : sizes) {
    for (int subsampling : {0, 1}) {
      for (bool alpha : {false, true}) {
        const int quality = qualities[round % 5];
        const int effort = 1 + round % kMaxEffort;
        const int matrix = round % 5;
        ++round;
        SCOPED_TRACE(::testing::Message()
                     << g.width << "x" << g.height << " s" << subsampling << " alpha " << alpha
                     << " q" << quality << " e" << effort);
        const Image picture = makeTestPicture(g.width, g.height, alpha, round);
        std::vector<PlacedBlock> placed;
        Result<EncodedPicture> encoded = encodePictureSearched(
            picture, EncodeSettings{quality, subsampling, matrix, effort}, &placed);
        ASSERT_TRUE(encoded) << encoded.error().message;
        const DecodedPlanes decoded = decodeOrFail(encoded->file);
        ASSERT_EQ(decoded.channels, encoded->reconstruction.channels);
        for (int p = 0; p < decoded.channels; ++p)
          EXPECT_TRUE(decoded.plane(p) == encoded->reconstruction.plane(p)) << "plane " << p;
        expectStandardGeometry(placed, decoded);
        uint64_t blocks = 0;
        for (const auto& counts : decoded.modeCounts) {
          EXPECT_EQ(counts[kModeKeep], 0u);
          for (int mode = 0; mode < kModeKeep; ++mode) blocks += counts[mode];
        }
        EXPECT_EQ(blocks, placed.size());
      }
    }
  }
}

// The highest effort places blocks of 16 and 32 off their own grid where that pays; the
// files still decode to the encoder's picture.
TEST(SearchEncoder, HighestEffortPlacesBlocksOffTheirGrid) {
  int offGrid[kSizeCount] = {};
  for (int subsampling : {0, 1}) {
    for (int quality : {30, 120, 400}) {
      SCOPED_TRACE(::testing::Message() << "s" << subsampling << " q" << quality);
      const Image picture = makeTestPicture(333, 270, false, static_cast<uint32_t>(quality));
      std::vector<PlacedBlock> placed;
      Result<EncodedPicture> encoded = encodePictureSearched(
          picture, EncodeSettings{quality, subsampling, 0, kMaxEffort}, &placed);
      ASSERT_TRUE(encoded);
      const DecodedPlanes decoded = decodeOrFail(encoded->file);
      for (int p = 0; p < decoded.channels; ++p)
        EXPECT_TRUE(decoded.plane(p) == encoded->reconstruction.plane(p)) << "plane " << p;
      expectStandardGeometry(placed, decoded);
      for (const PlacedBlock& b : placed)
        if (b.size > 8 && b.size < 64 && (b.x % b.size != 0 || b.y % b.size != 0))
          ++offGrid[sizeIndexOf(b.size)];
    }
  }
  EXPECT_GT(offGrid[1], 0);
  EXPECT_GT(offGrid[2], 0);
}

// The coverage states: every covering once, in the order of the decoder's walk.
TEST(TilingGraph, HoldsEveryCoveringTheWalkCanRead) {
  const TilingGraph& graph = TilingGraph::instance();
  const auto& states = graph.states();
  EXPECT_EQ(states.size(), 1325u);
  EXPECT_EQ(states[0].covered, 0u);
  EXPECT_EQ(states[static_cast<size_t>(graph.fullState())].covered, ~uint64_t{0});
  // Paths from the empty superblock to the full one: one per covering by squares of 1, 2
  // and 4 cells, 14037355 of them (the grid-aligned ones alone are 17^4 = 83521).
  std::vector<uint64_t> paths(states.size(), 0);
  for (const int32_t i : graph.order()) {
    const TilingGraph::State& state = states[static_cast<size_t>(i)];
    if (i == graph.fullState()) paths[static_cast<size_t>(i)] = 1;
    for (int s = 1; s < kSizeCount; ++s) {
      const int32_t next = state.next[static_cast<size_t>(s)];
      if (next < 0) continue;
      // Successors come first in the order and hold the block's cells besides the state's.
      ASSERT_NE(paths[static_cast<size_t>(next)], 0u);
      const uint64_t added = states[static_cast<size_t>(next)].covered & ~state.covered;
      EXPECT_EQ(std::popcount(added), spanOf(s) * spanOf(s));
      EXPECT_TRUE((added >> state.cell) & 1);
      paths[static_cast<size_t>(i)] += paths[static_cast<size_t>(next)];
    }
  }
  EXPECT_EQ(paths[0], 14037355u);
  // A 16x16 block first: the walk goes on at cell (0, 2); then a 32x32 block there covers
  // (0..3, 2..5), and the walk goes on at (0, 6).
  const TilingGraph::State& after16 = states[static_cast<size_t>(states[0].next[2])];
  EXPECT_EQ(after16.cell, 2 * 8 + 0);
  const TilingGraph::State& after32 = states[static_cast<size_t>(after16.next[1])];
  EXPECT_EQ(after32.cell, 6 * 8 + 0);
  EXPECT_EQ(after32.covered, 0x0F0F'0F0F'0303u);
  // No block of 32 at a cell of row 5 or below, none of 16 in the last row.
  for (const TilingGraph::State& state : states) {
    if (state.cell < 0) continue;
    if (state.cell / 8 > 4 || state.cell % 8 > 4) {
      EXPECT_EQ(state.next[1], -1);
    }
    if (state.cell / 8 > 6 || state.cell % 8 > 6) {
      EXPECT_EQ(state.next[2], -1);
    }
  }
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

TEST(BitCost, FromTheModelsProbability) {
  const auto& cost = bitCostTable();
  EXPECT_FLOAT_EQ(cost[2048], 1.0f);
  EXPECT_FLOAT_EQ(cost[1024], 2.0f);
  EXPECT_FLOAT_EQ(cost[4096], 0.0f);
  EXPECT_FLOAT_EQ(bitCost(1, BitModel::withProbability(1024)), 2.0f);
  EXPECT_NEAR(bitCost(0, BitModel::withProbability(1024)), std::log2(4.0 / 3.0), 1e-6);
}

TEST(SymbolCosts, FreshModelsCostABitPerDecision) {
  ModelTables models;
  const SymbolCosts costs(models);
  struct Case {
    int32_t value;
    float bits;  // six tree decisions plus the bucket's raw bits
  };
  for (const Case& c : {Case{0, 6}, Case{11, 6}, Case{12, 7}, Case{14, 7}, Case{33971, 20}})
    EXPECT_FLOAT_EQ(costs.value(c.value, models.dcTree(3)), c.bits) << c.value;
  EXPECT_FLOAT_EQ(costs.unary(0, models.modeRow()), 1.0f);
  EXPECT_FLOAT_EQ(costs.mode(6), 7.0f);
  // 8x8: DC difference 0 (6), run 1 (2), magnitude 1 (1), sign (1), end of list (1).
  std::vector<int32_t> list(64, 0);
  list[0] = 5;
  list[1] = -1;
  EXPECT_FLOAT_EQ(costs.block(3, list.data(), 5), 11.0f);
  // 16x16: the end of the list is two decisions; a run of 37 is 6 + 3 of them.
  EXPECT_FLOAT_EQ(costs.run(2, 0, 0, 0), 2.0f);
  EXPECT_FLOAT_EQ(costs.run(2, 0, 0, 37), 9.0f);
  // 32x32 runs are bucketed: 13 is bucket 12, one raw bit.
  EXPECT_FLOAT_EQ(costs.run(1, 0, 0, 13), 7.0f);
}

// What the estimate says a block costs is close to what the coder then spends, over many
// blocks of every size as the models adapt.
TEST(SymbolCosts, TrackWhatTheCoderSpends) {
  auto ctx = std::make_unique<EncodeContext>();
  SymbolCosts costs(ctx->models);
  uint32_t state = 12345;
  auto random = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  double estimated = 0;
  for (int block = 0; block < 3000; ++block) {
    const int sizeIndex = block % 7 == 0 ? static_cast<int>(random() % 3) : 3;
    const int size = blockSizeOf(sizeIndex);
    std::vector<int32_t>& levels = ctx->trials[sizeIndex].levels;
    std::fill(levels.begin(), levels.end(), 0);
    levels[0] = static_cast<int32_t>(random() % 200);
    const int spread = 2 + static_cast<int>(random() % 6);
    for (int i = 1; i < size * size; ++i) {
      const int row = i / size, column = i % size;
      if (static_cast<int>(random() % 64) < 32 / (1 + row + column) + (row + column < spread))
        levels[static_cast<size_t>(i)] = static_cast<int32_t>(random() % 7) - 3;
    }
    std::vector<int32_t> list(levels.size());
    if (sizeIndex == 3) {
      list = levels;
    } else {
      zigzagScan(levels.data(), list.data(), size);
    }
    const int32_t predictor = ctx->dcPredictors[sizeIndex][2];
    estimated += costs.mode(codedMode(sizeIndex)) + costs.block(sizeIndex, list.data(), predictor);
    encodeUnary(ctx->range, codedMode(sizeIndex), ctx->models.modeRow());
    encodeCoefficients(*ctx, sizeIndex, 2);
  }
  const double rawBits = static_cast<double>(ctx->raw.bitPosition());
  ctx->range.flush();
  const double spent = ctx->range.byteCount() * 8.0 + rawBits;
  EXPECT_NEAR(estimated / spent, 1.0, 0.02)
      << estimated << " bits estimated, " << spent << " spent";
}

double psnrOf(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sse);
}

// At one quality every effort keeps about the standard encoder's fidelity with fewer bits.
TEST(SearchEncoder, FewerBitsAtTheSameQuality) {
  const Image picture = makeTestPicture(256, 192, false, 9);
  for (int subsampling : {0, 1}) {
    for (int quality : {60, 200, 800}) {
      SCOPED_TRACE(::testing::Message() << "s" << subsampling << " q" << quality);
      std::vector<size_t> bytes;
      std::vector<double> psnr;
      for (int effort = 0; effort <= kMaxEffort; ++effort) {
        Result<EncodedPicture> encoded =
            encodePicture(picture, EncodeSettings{quality, subsampling, 0, effort});
        ASSERT_TRUE(encoded);
        Result<Image> decoded = decodePicture(encoded->file, false);
        ASSERT_TRUE(decoded);
        bytes.push_back(encoded->file.size());
        psnr.push_back(psnrOf(picture.pixels, decoded->pixels));
      }
      for (int effort = 1; effort <= kMaxEffort; ++effort) {
        EXPECT_LT(bytes[effort], bytes[0]) << "effort " << effort;
        EXPECT_GT(psnr[effort], psnr[0] - 0.3) << "effort " << effort;
      }
    }
  }
}

// Flat areas: blocks of luma quantise to the levels of the chroma blocks before them, but a
// repeat brings back the chroma table's reconstruction; only equal reconstructions repeat.
TEST(SearchEncoder, FlatPicturesRepeatOnlyWhatTheDecoderKeeps) {
  for (const uint8_t grey : {0, 100, 255}) {
    for (int subsampling : {0, 1}) {
      for (int effort = 1; effort <= kMaxEffort; ++effort) {
        Image flat;
        flat.width = 200;
        flat.height = 136;
        flat.channels = 3;
        flat.pixels.assign(200 * 136 * 3, grey);
        Result<EncodedPicture> encoded =
            encodePicture(flat, EncodeSettings{200, subsampling, 0, effort});
        ASSERT_TRUE(encoded);
        const DecodedPlanes decoded = decodeOrFail(encoded->file);
        for (int p = 0; p < 3; ++p)
          EXPECT_TRUE(decoded.plane(p) == encoded->reconstruction.plane(p)) << "plane " << p;
        Result<Image> picture = decodePicture(encoded->file, false);
        ASSERT_TRUE(picture);
        for (uint8_t sample : picture->pixels) ASSERT_NEAR(sample, grey, 1);
      }
    }
  }
}

// Only 8x8 blocks may reach into the last 16 columns and rows, and at low qualities they
// are coarser than the larger blocks inside whatever the encoder does (the standard encoder's
// band has up to 2.2 times the inside's mean error here). The search made that worse, up to
// 3.8 times with -e1, by pricing the band's bits as the inside's; it stays below 2.75 times.
TEST(SearchEncoder, EdgeBandAsCloseAsTheInside) {
  for (const Geometry size : {Geometry{256, 192}, Geometry{300, 170}}) {
    // The same smooth waves everywhere, so that the band is no harder to code than the inside.
    Image picture;
    picture.width = size.width;
    picture.height = size.height;
    picture.channels = 3;
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x)
        for (int c = 0; c < 3; ++c)
          picture.pixels.push_back(static_cast<uint8_t>(128 +
                                                        60 * std::sin(x / (9.0 + c) + y / 23.0) +
                                                        40 * std::cos(y / (7.0 + c) - x / 31.0)));
    for (int subsampling : {0, 1}) {
      for (int quality : {5, 20}) {
        for (int effort = 0; effort <= kMaxEffort; ++effort) {
          SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " s"
                                            << subsampling << " q" << quality << " e" << effort);
          Result<EncodedPicture> encoded =
              encodePicture(picture, EncodeSettings{quality, subsampling, 0, effort});
          ASSERT_TRUE(encoded);
          Result<Image> decoded = decodePicture(encoded->file, false);
          ASSERT_TRUE(decoded);
          double error[2] = {0, 0};
          size_t count[2] = {0, 0};
          for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
              const int band = x + 16 >= size.width || y + 16 >= size.height;
              for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * size.width + x) * 3 + c;
                error[band] += std::abs(int{picture.pixels[i]} - int{decoded->pixels[i]});
                ++count[band];
              }
            }
          const double inside = error[0] / count[0], band = error[1] / count[1];
          EXPECT_LT(band, 2.75 * inside) << band << " in the band, " << inside << " inside";
        }
      }
    }
  }
}

TEST(SearchEncoder, ProgramWritesWhatTheLibraryEncodes) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tav-rd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Image picture = makeTestPicture(97, 70, true, 4);
  const std::string input = (dir / "in.png").string(), output = (dir / "out.tav").string();
  ASSERT_TRUE(writeImage(input, picture.pixels.data(), picture.width, picture.height,
                         picture.channels, true));
  for (int effort = 0; effort <= kMaxEffort; ++effort) {
    const test::ProcessResult run = test::runProcess(
        TAV_BINARY, {"c", "-q300", "-e" + std::to_string(effort), "-s", input, output});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardOutput,
              "Src Image 97x70 4 channelsYUV420 \nCompression completed successfully\n");
    Result<LoadedImage> loaded = loadImage(input);
    ASSERT_TRUE(loaded);
    Result<EncodedPicture> expected =
        encodePicture(loaded->image, EncodeSettings{300, 1, 0, effort});
    ASSERT_TRUE(expected);
    EXPECT_TRUE(testing::readBytes(output) == expected->file) << "effort " << effort;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// Both encoders code the planes that one set-up lists: their order, classes, sizes and maps
// are the format's, and the views lie on the picture that becomes the write-back.
TEST(PictureSetup, PlanesInCodingOrder) {
  struct Case {
    int subsampling;
    bool alpha;
    std::vector<int> classes;
    bool ownMaps;
  };
  const Case cases[] = {
      {0, false, {0, 1, 2}, false},
      {0, true, {0, 1, 2, 3}, false},
      {1, false, {0, 1, 2}, true},
      {1, true, {0, 1, 2, 2}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "s" << c.subsampling << " alpha " << c.alpha);
    const Image image = makeTestPicture(67, 30, c.alpha, 3);
    EncodeSettings settings;
    settings.quality = 300;
    settings.subsampling = c.subsampling;
    auto ctx = std::make_unique<EncodeContext>();
    Reconstruction picture = startPicture(PictureSource{&image, nullptr, nullptr}, settings, *ctx);
    const std::vector<CodedPlane> planes = codedPlanes(picture);
    ASSERT_EQ(planes.size(), c.classes.size());
    for (size_t p = 0; p < planes.size(); ++p) {
      const CodedPlane& plane = planes[p];
      EXPECT_EQ(plane.planeClass, c.classes[p]) << "plane " << p;
      EXPECT_EQ(plane.ownMap, c.ownMaps);
      const bool chroma = c.subsampling && p < 2;
      EXPECT_EQ(plane.source.width, chroma ? 34 : 67);
      EXPECT_EQ(plane.source.height, chroma ? 15 : 30);
      QuantTables want;
      buildQuantTables(want, 300, c.classes[p]);
      EXPECT_EQ(plane.quant[kIndex8].inverse, want[kIndex8].inverse);
      // Samples are read through the view from the picture's own buffers, V first.
      const std::vector<uint8_t> own = picture.plane(static_cast<int>(p));
      std::vector<int32_t> block(64);
      plane.source.gather(0, 0, 8, block.data());
      EXPECT_EQ(block[0], own[0]);
    }
  }
}

}  // namespace
}  // namespace tav
