// SPDX-License-Identifier: Apache-2.0
// The range coder: exact bytes, model adaptation, held-byte runs and carries, round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bitstream/range_coder.h"

namespace tav {
namespace {

std::vector<uint8_t> toVector(std::span<const uint8_t> bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(BitstreamRangeCoder, EmptyFlushWritesFiveZeroBytes) {
  RangeEncoder encoder;
  encoder.start();
  encoder.flush();
  EXPECT_EQ(encoder.byteCount(), 5u);
  EXPECT_EQ(toVector(encoder.bytes()), (std::vector<uint8_t>(5, 0)));

  RangeDecoder decoder;
  decoder.start(encoder.bytes());
  EXPECT_EQ(decoder.bytesConsumed(), 5u);
  EXPECT_FALSE(decoder.overrun());
}

// Bytes worked out by hand from the coding rules: 64 bits cycling over three models.
TEST(BitstreamRangeCoder, PinnedByteOutput) {
  const char* bits = "1101000111101111110111101101110101111111011011110111111101111111";
  const std::vector<uint8_t> expected = {0x00, 0x2E, 0x9D, 0xCD, 0x72, 0x48,
                                         0x91, 0x68, 0x50, 0x77, 0x08, 0x00};
  BitModel models[3] = {kBitModelStart, kBitModelStart, kBitModelStart};
  RangeEncoder encoder;
  encoder.start();
  for (int i = 0; bits[i] != 0; ++i) encoder.encodeBit(bits[i] - '0', models[i % 3]);
  encoder.flush();
  EXPECT_EQ(toVector(encoder.bytes()), expected);
  EXPECT_EQ(models[0].probability(), 2724u);
  EXPECT_EQ(models[1].probability(), 2761u);
  EXPECT_EQ(models[2].probability(), 2441u);

  BitModel decoded[3] = {kBitModelStart, kBitModelStart, kBitModelStart};
  RangeDecoder decoder;
  decoder.start(expected);
  for (int i = 0; bits[i] != 0; ++i) ASSERT_EQ(decoder.decodeBit(decoded[i % 3]), bits[i] - '0');
  EXPECT_EQ(decoder.bytesConsumed(), expected.size());
}

// Test-only reference: the coding rules step by step, with branches, beside the masked
// form that the library inlines.
class ReferenceEncoder {
 public:
  void encodeBit(int bit, BitModel& model) {
    const uint32_t m = model.probability();
    const uint64_t bound = (range_ * m) >> 12;
    if (bit) {
      range_ = bound;
      model = BitModel::withProbability(m + ((4095 - m) >> 5));
    } else {
      low_ += bound;
      range_ -= bound;
      model = BitModel::withProbability(m - (m >> 5));
    }
    while (range_ <= 0xFFFFFF) {
      range_ <<= 8;
      shiftLow();
    }
  }
  void flush() {
    for (int i = 0; i < 5; ++i) shiftLow();
  }
  std::vector<uint8_t> out;

 private:
  void shiftLow() {
    if ((low_ ^ 0xFF000000) <= 0xFFFFFF) {
      ++cacheSize_;
    } else {
      const auto carry = static_cast<uint8_t>(low_ >> 32);
      out.push_back(static_cast<uint8_t>(cache_ + carry));
      for (uint64_t i = 1; i < cacheSize_; ++i) out.push_back(static_cast<uint8_t>(0xFF + carry));
      cache_ = static_cast<uint8_t>(low_ >> 24);
      cacheSize_ = 1;
    }
    low_ = (low_ << 8) & 0xFFFFFFFF;
  }
  uint64_t low_ = 0;
  uint64_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t cacheSize_ = 1;
};

TEST(BitstreamRangeCoder, MatchesTheStepByStepRules) {
  std::mt19937_64 rng(77);
  constexpr int kModels = 16;
  std::vector<BitModel> fast(kModels, kBitModelStart);
  std::vector<BitModel> reference(kModels, kBitModelStart);
  RangeEncoder encoder;
  ReferenceEncoder expected;
  encoder.start();
  for (int i = 0; i < 300000; ++i) {
    const uint64_t r = rng();
    const int m = static_cast<int>(r % kModels);
    // Skews from always 0 (model 0) to always 1 (model 15), so models reach both ends.
    const int bit = static_cast<int>(((r >> 8) & 4095) < static_cast<uint64_t>(m * 273) ? 1 : 0);
    encoder.encodeBit(bit, fast[m]);
    expected.encodeBit(bit, reference[m]);
  }
  encoder.flush();
  expected.flush();
  EXPECT_EQ(fast, reference);
  EXPECT_EQ(toVector(encoder.bytes()), expected.out);
}

TEST(BitstreamRangeCoder, ModelsSaturateAt31And4064) {
  for (const int bit : {0, 1}) {
    const BitModel limit = BitModel::withProbability(bit ? 4064 : 31);
    BitModel model = kBitModelStart;
    RangeEncoder encoder;
    encoder.start();
    int steps = 0;
    for (; model != limit && steps < 10000; ++steps) encoder.encodeBit(bit, model);
    ASSERT_EQ(model, limit);
    for (int i = 0; i < 1000; ++i) encoder.encodeBit(bit, model);
    EXPECT_EQ(model, limit);

    // The update for a 1 equals model - model / 32 + 127 (0 itself cannot code a 1).
    for (int m = 1; m < 4096; ++m) {
      BitModel one = BitModel::withProbability(m);
      encoder.encodeBit(1, one);
      ASSERT_EQ(one.probability(), m - m / 32 + 127);
    }
  }
}

// Decodes `stream` up to byte `until` with models cycling over a small set, re-encodes
// them, and returns the decisions and the encoder's bytes. Also reports the largest number
// of bytes that a single encodeBit wrote, which shows how long a held run was.
struct Recoded {
  std::vector<uint8_t> decisions;
  std::vector<uint8_t> bytes;
  size_t largestBurst = 0;
};

Recoded decodeThenEncode(const std::vector<uint8_t>& stream, size_t until) {
  Recoded result;
  BitModel models[4] = {kBitModelStart, kBitModelStart, kBitModelStart, kBitModelStart};
  RangeDecoder decoder;
  decoder.start(stream);
  for (size_t i = 0; decoder.bytesConsumed() < until; ++i) {
    result.decisions.push_back(static_cast<uint8_t>(decoder.decodeBit(models[i % 4])));
  }
  BitModel encodeModels[4] = {kBitModelStart, kBitModelStart, kBitModelStart, kBitModelStart};
  RangeEncoder encoder;
  encoder.start();
  for (size_t i = 0; i < result.decisions.size(); ++i) {
    const uint32_t before = encoder.byteCount();
    encoder.encodeBit(result.decisions[i], encodeModels[i % 4]);
    result.largestBurst = std::max<size_t>(result.largestBurst, encoder.byteCount() - before);
  }
  encoder.flush();
  result.bytes = toVector(encoder.bytes());
  return result;
}

// Decisions that steer the interval along a byte boundary: the encoder has to hold every
// byte back until the interval leaves it, far more than 65535 bytes later.
TEST(BitstreamRangeCoder, LongHeldRunIsWrittenInFull) {
  constexpr size_t kRun = 70000;
  struct Case {
    const char* name;
    uint8_t lead;  // the byte before the run
    uint8_t run;   // the run, written only once the interval settles
  };
  const Case cases[] = {
      {"carry turns 0x7F 0xFF... into 0x80 0x00...", 0x80, 0x00},
      {"no carry: 0xFF bytes stay 0xFF", 0x7F, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream = {0x00, c.lead};
    stream.insert(stream.end(), kRun, c.run);
    std::mt19937 rng(3);
    for (int i = 0; i < 64; ++i) stream.push_back(static_cast<uint8_t>(rng() | 0x11));

    // Enough decisions to pin down the run and a few of the bytes after it.
    const Recoded recoded = decodeThenEncode(stream, kRun + 40);
    ASSERT_GE(recoded.bytes.size(), kRun + 10);
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + kRun + 10, recoded.bytes.begin()));
    EXPECT_GT(recoded.largestBurst, size_t{65536});

    BitModel models[4] = {kBitModelStart, kBitModelStart, kBitModelStart, kBitModelStart};
    RangeDecoder decoder;
    decoder.start(recoded.bytes);
    for (size_t i = 0; i < recoded.decisions.size(); ++i) {
      ASSERT_EQ(decoder.decodeBit(models[i % 4]), recoded.decisions[i]) << "bit " << i;
    }
    EXPECT_EQ(decoder.bytesConsumed(), recoded.bytes.size());
    EXPECT_FALSE(decoder.overrun());
  }
}

// Millions of decisions under many adapting models of different skews, with the decoder
// ending exactly at the encoder's byte count.
TEST(BitstreamRangeCoder, RandomRoundTripUnderManyModels) {
  constexpr int kModels = 97;
  constexpr size_t kBits = 3000000;
  std::mt19937_64 rng(12345);
  std::vector<uint32_t> oneIn4096(kModels);
  for (int m = 0; m < kModels; ++m) {
    // Skews from always-0 to always-1, a few near even.
    const uint32_t table[] = {0, 40, 400, 2048, 2100, 3700, 4056, 4096};
    oneIn4096[m] = table[m % 8];
  }
  std::vector<uint8_t> bits(kBits);
  std::vector<uint16_t> which(kBits);
  for (size_t i = 0; i < kBits; ++i) {
    const uint64_t r = rng();
    which[i] = static_cast<uint16_t>(r % kModels);
    bits[i] = ((r >> 32) & 4095) < oneIn4096[which[i]] ? 1 : 0;
  }

  std::vector<BitModel> encodeModels(kModels, kBitModelStart);
  RangeEncoder encoder;
  encoder.start();
  for (size_t i = 0; i < kBits; ++i) encoder.encodeBit(bits[i], encodeModels[which[i]]);
  encoder.flush();
  ASSERT_EQ(encoder.bytes()[0], 0);

  std::vector<BitModel> decodeModels(kModels, kBitModelStart);
  RangeDecoder decoder;
  decoder.start(encoder.bytes());
  for (size_t i = 0; i < kBits; ++i) {
    ASSERT_EQ(decoder.decodeBit(decodeModels[which[i]]), bits[i]) << "bit " << i;
  }
  EXPECT_EQ(decodeModels, encodeModels);
  EXPECT_EQ(decoder.bytesConsumed(), encoder.byteCount());
  EXPECT_FALSE(decoder.overrun());
}

TEST(BitstreamRangeCoder, TruncatedStreamReadsZerosAndReportsOverrun) {
  std::mt19937 rng(5);
  BitModel model = kBitModelStart;
  RangeEncoder encoder;
  encoder.start();
  for (int i = 0; i < 4000; ++i) encoder.encodeBit(static_cast<int>(rng() & 1), model);
  encoder.flush();
  const std::vector<uint8_t> full = toVector(encoder.bytes());

  for (const size_t keep : {size_t{0}, size_t{3}, full.size() / 2, full.size() - 1}) {
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(keep));
    RangeDecoder decoder;
    decoder.start(cut);
    BitModel decodeModel = kBitModelStart;
    for (int i = 0; i < 4000; ++i) decoder.decodeBit(decodeModel);
    EXPECT_EQ(decoder.overrun(), decoder.bytesConsumed() > keep) << "kept " << keep;
    if (keep < 5) {
      EXPECT_TRUE(decoder.overrun());
    }
  }
}

}  // namespace
}  // namespace tav
