// SPDX-License-Identifier: Apache-2.0
// The block syntax pinned symbol by symbol, the shared model layout, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bitstream/codec_file.h"
#include "bitstream/value_coding.h"
#include "decoder/decode_image.h"
#include "decoder/plane_decoder.h"
#include "encoder/encode_image.h"
#include "encoder/plane_encoder.h"
#include "imageio/test_picture.h"
#include "format/zigzag.h"

namespace tav {
namespace {

TEST(ModelLayout, IndexesRunIntoTheNextTablesAsTheFormatDefines) {
  ModelTables models;
  // A 64x64 sign after a run of 2100 with a negative last sign uses mode-row entry 104.
  EXPECT_EQ(models.signTable(0) + 2 * 2100 + 0, models.modeRow() + 104);
  // Each sign table follows the one before.
  EXPECT_EQ(models.signTable(3) + 128, models.signTable(2));
  EXPECT_EQ(models.signTable(2) + 1024, models.signTable(1));
  EXPECT_EQ(models.signTable(1) + 2048, models.signTable(0));
  // Magnitude rows run into the following tables and, from level64, into the DC trees.
  EXPECT_EQ(models.levelTable(3) + 64 * 8192, models.levelTable(2));
  EXPECT_EQ(models.levelTable(2) + 255 * 2048 + 2048, models.levelTable(1));
  EXPECT_EQ(models.levelTable(1) + 1023 * 512 + 512, models.levelTable(0));
  EXPECT_EQ(models.levelTable(0) + 4095 * 256 + 256, models.dcTree(3));
  EXPECT_EQ(models.dcTree(3) + 4096, models.dcTree(2));
  EXPECT_EQ(models.dcTree(2) + 4096, models.dcTree(1));
  EXPECT_EQ(models.dcTree(1) + 4096, models.dcTree(0));
  // The largest magnitude at the last 64x64 position stays inside the DC-tree region.
  EXPECT_LT(4095 * 256 + 255 * 64 - 1 - 4096 * 256, 524288);
}

// Fresh tables and reset tables hold every model at its start, whatever was written before.
TEST(ModelLayout, FreshAndResetModelsStartAt2048) {
  ModelTables models;
  BitModel* const tables[] = {models.modeRow(),   models.signTable(0), models.levelTable(3),
                              models.dcTree(0),   models.run8(),       models.run16(),
                              models.runTrees(1), models.runTrees(0)};
  for (BitModel* table : tables) EXPECT_EQ(table[0].probability(), 2048u);
  for (BitModel* table : tables) table[0] = BitModel::withProbability(31);
  models.levelTable(3)[64 * 8192 * 5 - 1] = BitModel::withProbability(4064);
  models.reset();
  for (BitModel* table : tables) EXPECT_EQ(table[0].probability(), 2048u);
  EXPECT_EQ(models.levelTable(3)[64 * 8192 * 5 - 1].probability(), 2048u);
}

// Builds streams with the encoder's own coders, symbol by symbol.
struct StreamBuilder {
  EncodeContext ctx;

  void mode(int m) { encodeUnary(ctx.range, m, ctx.models.modeRow()); }
  void codedBlock(int sizeIndex, int planeClass, const std::vector<std::pair<int, int>>& levels) {
    mode(codedMode(sizeIndex));
    auto& out = ctx.trials[sizeIndex].levels;
    std::fill(out.begin(), out.end(), 0);
    for (auto [index, level] : levels) out[index] = level;
    encodeCoefficients(ctx, sizeIndex, planeClass);
  }
  // Call header() before the first block: the stream header leads the raw-bit stream.
  void header(int quality, int subsampling) {
    writeStreamHeader(ctx.raw, StreamHeader{quality, false, subsampling, 0}, 3);
  }
  std::vector<uint8_t> file(int width, int height) {
    ctx.range.flush();
    ctx.raw.alignToByte();
    return serializeCodecFile(ImageHeader::make(width, height, 3), ctx.range.bytes(),
                              ctx.raw.bytes());
  }
};

Result<DecodedPlanes> decodeFile(const std::vector<uint8_t>& bytes) {
  Result<CodecFileView> view = parseCodecFile(bytes);
  if (!view) return view.error();
  return decodePlanes(*view);
}

TEST(BlockSyntax, EightByEightCoefficientIsTheDocumentedBitSequence) {
  // +3 at position 9 after a DC equal to its predictor.
  EncodeContext viaSyntax;
  std::fill(viaSyntax.trials[3].levels.begin(), viaSyntax.trials[3].levels.end(), 0);
  viaSyntax.trials[3].levels[9] = 3;
  encodeCoefficients(viaSyntax, 3, 2);
  viaSyntax.range.flush();

  EncodeContext byHand;
  ModelTables& m = byHand.models;
  encodeEndOfBlock(byHand.range, m.dcTree(3));  // DC difference 0
  for (int k = 0; k < 9; ++k) byHand.range.encodeBit(1, m.run8()[k]);
  byHand.range.encodeBit(0, m.run8()[9]);
  byHand.range.encodeBit(1, m.levelTable(3)[9 * 8192]);
  byHand.range.encodeBit(1, m.levelTable(3)[9 * 8192 + 1]);
  byHand.range.encodeBit(0, m.levelTable(3)[9 * 8192 + 2]);
  byHand.range.encodeBit(1, m.signTable(3)[18]);
  byHand.range.encodeBit(0, m.run8()[9 * 64]);
  byHand.range.flush();

  EXPECT_TRUE(std::equal(viaSyntax.range.bytes().begin(), viaSyntax.range.bytes().end(),
                         byHand.range.bytes().begin(), byHand.range.bytes().end()));
}

TEST(BlockSyntax, SixteenBySixteenRunsSplitIntoTwoCounts) {
  // A run of 37 is low 5 then high 2 from the row of the low part; a run of 16 is low 0
  // and high 1, which does not end the block.
  EncodeContext viaSyntax;
  auto& levels = viaSyntax.trials[2].levels;
  std::fill(levels.begin(), levels.end(), 0);
  const auto order = zigzagOrder(16);
  levels[order[37]] = -1;
  levels[order[53]] = 1;
  encodeCoefficients(viaSyntax, 2, 0);
  viaSyntax.range.flush();

  EncodeContext byHand;
  ModelTables& m = byHand.models;
  encodeEndOfBlock(byHand.range, m.dcTree(2));
  encodeUnary(byHand.range, 5, m.run16());
  encodeUnary(byHand.range, 2, m.run16() + 5 * 256 + 128);
  encodeUnary(byHand.range, 0, m.levelTable(2) + 37 * 2048);
  byHand.range.encodeBit(0, m.signTable(2)[37 * 2]);
  encodeUnary(byHand.range, 0, m.run16() + 37 * 256);
  encodeUnary(byHand.range, 1, m.run16() + 128);
  encodeUnary(byHand.range, 0, m.levelTable(2) + 53 * 2048);
  byHand.range.encodeBit(1, m.signTable(2)[16 * 2 + 0]);
  encodeUnary(byHand.range, 0, m.run16() + 53 * 256);
  encodeUnary(byHand.range, 0, m.run16() + 128);
  byHand.range.flush();

  EXPECT_TRUE(std::equal(viaSyntax.range.bytes().begin(), viaSyntax.range.bytes().end(),
                         byHand.range.bytes().begin(), byHand.range.bytes().end()));
}

TEST(BlockSyntax, RepeatAtTheStartWritesZerosAndKeepLeavesSamples) {
  // A 16x8 plane: repeat of size 8 (nothing reconstructed yet: zeros), then a coded 8x8
  // with a bright DC, then the rest of the superblock as "keep" of the last size (8x8).
  StreamBuilder builder;
  builder.header(200, 1);
  // The V and U planes (8x4 each) of a 16x8 4:2:0 picture: one superblock each, kept whole
  // by one symbol (the last size is 64x64 at the start of a file), so they stay zero.
  // The Y plane: cell (0,0) repeat, (0,1)..(0,7) keep, (1,0) coded, the rest kept.
  builder.mode(kModeKeep);
  builder.mode(kModeKeep);
  builder.mode(0);
  for (int cell = 1; cell < 8; ++cell) builder.mode(kModeKeep + 3);
  builder.codedBlock(3, 2, {{0, 1000}});
  for (int cell = 9; cell < 64; ++cell) builder.mode(kModeKeep);
  Result<DecodedPlanes> planes = decodeFile(builder.file(16, 8));
  ASSERT_TRUE(planes) << planes.error().message;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t sample = planes->y[y * 16 + x];
      if (x < 8) EXPECT_EQ(sample, 0) << x << "," << y;
      else EXPECT_GT(sample, 100) << x << "," << y;
    }
  }
  ASSERT_EQ(planes->modeCounts.size(), 3u);
  EXPECT_EQ(planes->modeCounts[2][0], 1u);
  EXPECT_EQ(planes->modeCounts[2][3], 1u);
  EXPECT_EQ(planes->modeCounts[2][kModeKeep], 62u);
}

TEST(DamagedStreams, AreRejectedWithOneLine) {
  struct Case {
    const char* what;
    void (*build)(StreamBuilder&);
  };
  const Case cases[] = {
      {"a block past its superblock",
       [](StreamBuilder& b) {
         b.codedBlock(3, 0, {});
         b.mode(6);  // 64x64 at cell (0,1)
       }},
      {"a mode count beyond the mode row",
       [](StreamBuilder& b) {
         for (int k = 0; k < 4096; ++k) b.ctx.range.encodeBit(1, b.ctx.models.modeRow()[k]);
       }},
      {"a run past the end of the block",
       [](StreamBuilder& b) {
         b.mode(3);
         encodeEndOfBlock(b.ctx.range, b.ctx.models.dcTree(3));
         encodeUnary(b.ctx.range, 63, b.ctx.models.run8());
         encodeUnary(b.ctx.range, 0, b.ctx.models.levelTable(3) + 63 * 8192);
         b.ctx.range.encodeBit(1, b.ctx.models.signTable(3)[126]);
         encodeUnary(b.ctx.range, 1, b.ctx.models.run8() + 63 * 64);
       }},
      {"a magnitude beyond the quantiser's limit",
       [](StreamBuilder& b) {
         b.mode(3);
         encodeEndOfBlock(b.ctx.range, b.ctx.models.dcTree(3));
         encodeUnary(b.ctx.range, 1, b.ctx.models.run8());
         encodeUnary(b.ctx.range, 255 * 8, b.ctx.models.levelTable(3) + 8192);
       }},
      {"streams that end early", [](StreamBuilder&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamBuilder builder;
    builder.header(200, 0);
    c.build(builder);
    // 64x64 three-channel 4:4:4 picture: far more blocks than these streams hold.
    Result<DecodedPlanes> planes = decodeFile(builder.file(64, 64));
    ASSERT_FALSE(planes);
    EXPECT_EQ(planes.error().kind, ErrorKind::kDamaged);
    EXPECT_NE(planes.error().message.find("damaged"), std::string::npos);
    EXPECT_EQ(planes.error().message.find('\n'), std::string::npos);
  }
}

TEST(DamagedStreams, EveryTruncationOfARealFileIsRejectedOrDecoded) {
  const Image picture = makeTestPicture(40, 24, true, 9);
  Result<EncodedPicture> encoded = encodePicture(picture, EncodeSettings{200, 1, 0});
  ASSERT_TRUE(encoded);
  const Result<CodecFileView> whole = parseCodecFile(encoded->file);
  ASSERT_TRUE(whole);
  // Shorten the range-coded stream while keeping the counts consistent.
  for (size_t keep = 0; keep < whole->rangeStream.size(); ++keep) {
    std::vector<uint8_t> range(whole->rangeStream.begin(), whole->rangeStream.begin() + keep);
    std::vector<uint8_t> raw(whole->rawStream.begin(), whole->rawStream.end());
    Result<DecodedPlanes> planes = decodeFile(serializeCodecFile(whole->header, range, raw));
    if (!planes) {
      EXPECT_EQ(planes.error().kind, ErrorKind::kDamaged) << keep;
    }
  }
  // Cutting the file itself breaks its counts.
  for (size_t keep = 0; keep < encoded->file.size(); keep += 7) {
    std::vector<uint8_t> cut(encoded->file.begin(), encoded->file.begin() + keep);
    EXPECT_FALSE(parseCodecFile(cut)) << keep;
  }
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// A small file claiming a big picture is read through once without samples before the
// picture is allocated; coded blocks must then be read, not stored, on either decoder path.
TEST(DamagedStreams, SmallFileOfABigPictureDecodesAfterItsCheck) {
  StreamBuilder builder;
  builder.header(200, 0);
  for (int cell = 0; cell < 64; ++cell) builder.codedBlock(3, 0, {{0, 100}, {1, 3}});
  // A 64x64 block below it makes "keep" span whole superblocks from then on.
  builder.codedBlock(0, 0, {{0, 50}});
  for (int block = 2; block < 3 * 94 * 63; ++block) builder.mode(kModeKeep);
  const std::vector<uint8_t> file = builder.file(6000, 4000);
  ASSERT_LT(file.size(), 4096u);
  Result<CodecFileView> view = parseCodecFile(file);
  ASSERT_TRUE(view);
  for (bool fast : {false, true}) {
    Result<DecodedPlanes> planes = decodePlanes(*view, fast);
    ASSERT_TRUE(planes) << planes.error().message;
    EXPECT_GT(planes->v[0], 0);    // channel 0 of the first coded block
    EXPECT_EQ(planes->v[100], 0);  // a kept sample of the next superblock
  }
}

}  // namespace
}  // namespace tav
