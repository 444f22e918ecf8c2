// SPDX-License-Identifier: Apache-2.0
// Raw-bit stream order, growth, reading past the end, and the stream header bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitstream/codec_file.h"
#include "bitstream/raw_bits.h"

namespace tav {
namespace {

std::vector<uint8_t> toVector(std::span<const uint8_t> bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(BitstreamRawBits, FieldsAreLsbFirstAndBackToBack) {
  RawBitWriter writer;
  writer.writeBits(0x5, 3);       // bits 0..2
  writer.writeBits(0x1, 1);       // bit 3
  writer.writeBits(0x3AB, 10);    // bits 4..13, across a byte boundary
  writer.writeBits(0xDEADBEEF, 32);  // bits 14..45
  EXPECT_EQ(writer.bitPosition(), 46u);
  // 46 bits: 0b101 | 1<<3 | 0x3AB<<4 | 0xDEADBEEF<<14
  const uint64_t expected = 0x5 | (0x1 << 3) | (0x3ABull << 4) | (0xDEADBEEFull << 14);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 6; ++i) bytes.push_back(static_cast<uint8_t>(expected >> (8 * i)));
  EXPECT_EQ(toVector(writer.bytes()), bytes);

  writer.alignToByte();
  EXPECT_EQ(writer.bitPosition(), 48u);
  writer.alignToByte();
  EXPECT_EQ(writer.bitPosition(), 48u);
  EXPECT_EQ(writer.bytes().size(), 6u);
}

TEST(BitstreamRawBits, RandomFieldsRoundTripAndGrowTheBuffer) {
  std::mt19937 rng(7);
  struct Field {
    uint32_t value;
    int bits;
  };
  std::vector<Field> fields;
  RawBitWriter writer;
  uint64_t totalBits = 0;
  // Far more than the writer's initial buffer, so it grows many times.
  for (int i = 0; i < 200000; ++i) {
    const int bits = 1 + static_cast<int>(rng() % 32);
    const uint32_t value = bits == 32 ? rng() : rng() & ((1u << bits) - 1);
    fields.push_back({value, bits});
    writer.writeBits(value, bits);
    totalBits += static_cast<uint64_t>(bits);
  }
  ASSERT_EQ(writer.bitPosition(), totalBits);
  ASSERT_EQ(writer.bytes().size(), (totalBits + 7) / 8);

  RawBitReader reader(writer.bytes());
  for (const Field& field : fields) ASSERT_EQ(reader.readBits(field.bits), field.value);
  EXPECT_FALSE(reader.overrun());
}

TEST(BitstreamRawBits, ReadingPastTheEndGivesZerosAndOverrun) {
  const std::vector<uint8_t> stream = {0xFF, 0xFF, 0xFF};
  RawBitReader reader(stream);
  EXPECT_EQ(reader.readBits(20), 0xFFFFFu);
  EXPECT_FALSE(reader.overrun());
  EXPECT_EQ(reader.readBits(4), 0xFu);  // exactly the last bit of the stream
  EXPECT_FALSE(reader.overrun());
  EXPECT_EQ(reader.readBits(32), 0u);
  EXPECT_TRUE(reader.overrun());
  EXPECT_EQ(reader.readBits(14), 0u);

  // A field that straddles the end keeps its stored bits and reads the rest as zero.
  RawBitReader straddle(stream);
  straddle.readBits(20);
  EXPECT_EQ(straddle.readBits(8), 0xFu);
  EXPECT_TRUE(straddle.overrun());

  RawBitReader empty(std::span<const uint8_t>{});
  EXPECT_EQ(empty.readBits(1), 0u);
  EXPECT_TRUE(empty.overrun());
}

TEST(BitstreamRawBits, StreamHeaderThreeChannels) {
  RawBitWriter writer;
  writeStreamHeader(writer, StreamHeader{200, false, 1, 2}, 3);
  EXPECT_EQ(writer.bitPosition(), 20u);
  writer.alignToByte();
  // quality 200 = 0x0C8 in bits 0..11, subsampling 1 at bit 12, matrix 2 at bits 16..19.
  EXPECT_EQ(toVector(writer.bytes()), (std::vector<uint8_t>{0xC8, 0x10, 0x02}));

  RawBitReader reader(writer.bytes());
  const StreamHeader header = readStreamHeader(reader, 3);
  EXPECT_EQ(header.quality, 200);
  EXPECT_FALSE(header.alpha);
  EXPECT_EQ(header.subsampling, 1);
  EXPECT_EQ(header.matrix, 2);
  EXPECT_EQ(reader.bitPosition(), 20u);
}

TEST(BitstreamRawBits, StreamHeaderFourChannelsCarriesAlpha) {
  RawBitWriter writer;
  writeStreamHeader(writer, StreamHeader{200, true, 1, 2}, 4);
  EXPECT_EQ(writer.bitPosition(), 21u);
  writer.alignToByte();
  // Alpha at bit 12 (the second byte's bit 4), subsampling from bit 13, matrix from bit 17.
  EXPECT_EQ(toVector(writer.bytes()), (std::vector<uint8_t>{0xC8, 0x30, 0x04}));
  EXPECT_EQ(writer.bytes().size(), 3u);  // N2 = 3 for 21 bits

  RawBitReader reader(writer.bytes());
  const StreamHeader header = readStreamHeader(reader, 4);
  EXPECT_EQ(header.quality, 200);
  EXPECT_TRUE(header.alpha);
  EXPECT_EQ(header.subsampling, 1);
  EXPECT_EQ(header.matrix, 2);
}

TEST(BitstreamRawBits, StreamHeaderKeepsAnyNonzeroSubsampling) {
  for (int subsampling = 2; subsampling < 16; ++subsampling) {
    RawBitWriter writer;
    writeStreamHeader(writer, StreamHeader{1000, false, subsampling, 4}, 3);
    RawBitReader reader(writer.bytes());
    const StreamHeader header = readStreamHeader(reader, 3);
    EXPECT_EQ(header.quality, 1000);
    EXPECT_EQ(header.subsampling, subsampling);  // nonzero: read as YUV420 by the decoder
    EXPECT_EQ(header.matrix, 4);
  }
}

}  // namespace
}  // namespace tav
