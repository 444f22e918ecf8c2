// SPDX-License-Identifier: Apache-2.0
// The codec file layout: image header bytes, serialisation, and rejection of bad files.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/codec_file.h"

namespace tav {
namespace {

// Pins the codec file layout from both sides: what serializeCodecFile writes and what
// parseCodecFile accepts. A file is a 54-byte image header, a little-endian 32-bit count N1 with
// that many range-coded bytes, then a count N2 with its raw-bit bytes. Good files are compared
// byte for byte and parsed back, while bad ones are made by cutting, extending or overwriting a
// good one with putU32. That helper patches four bytes in place, so the vector must already reach
// at + 4.
void putU32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(BitstreamCodecFile, ImageHeaderBytes) {
  const ImageHeader header = ImageHeader::make(640, 480, 3);
  // Starts as all zeros, so the comparison also requires every byte not set below to be 0. The
  // fields are little-endian: 640 is 0x0280, stored as 80 02, and 480 is 0x01E0, stored as E0 01.
  std::array<uint8_t, 54> expected{};
  expected[18] = 0x80;
  expected[19] = 0x02;
  expected[22] = 0xE0;
  expected[23] = 0x01;
  expected[28] = 0x18;
  EXPECT_EQ(header.bytes, expected);
  EXPECT_EQ(header.width(), 640u);
  EXPECT_EQ(header.height(), 480u);
  EXPECT_EQ(header.bitCount(), 24);
  EXPECT_EQ(header.channels(), 3);

  // Distinct byte values expose any swap in byte order, and the height has its top bit set, so a
  // signed reading would show up. Byte 25 is the last of the height's four, 22 + 3.
  const ImageHeader wide = ImageHeader::make(0x01020304, 0xA0B0C0D0, 4);
  EXPECT_EQ(wide.width(), 0x01020304u);
  EXPECT_EQ(wide.height(), 0xA0B0C0D0u);
  EXPECT_EQ(wide.bytes[18], 0x04);
  EXPECT_EQ(wide.bytes[25], 0xA0);
  EXPECT_EQ(wide.bitCount(), 32);
}

TEST(BitstreamCodecFile, LayoutAndParseRoundTrip) {
  const ImageHeader header = ImageHeader::make(7, 5, 4);
  const std::vector<uint8_t> range = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::vector<uint8_t> raw = {0xC8, 0x30, 0x04};
  const std::vector<uint8_t> file = serializeCodecFile(header, range, raw);

  // Built by hand rather than with the library, so a mistake shared by the serialiser and the
  // parser can't cancel out.
  std::vector<uint8_t> expected(header.bytes.begin(), header.bytes.end());
  for (const uint8_t b : {6, 0, 0, 0}) expected.push_back(b);
  expected.insert(expected.end(), range.begin(), range.end());
  for (const uint8_t b : {3, 0, 0, 0}) expected.push_back(b);
  expected.insert(expected.end(), raw.begin(), raw.end());
  ASSERT_EQ(file, expected);
  // The fixed part is 54 header bytes plus two 4-byte counts, 62 in all.
  ASSERT_EQ(file.size(), 62u + range.size() + raw.size());

  const Result<CodecFileView> parsed = parseCodecFile(file);
  ASSERT_TRUE(parsed.isOk()) << parsed.error().message;
  EXPECT_EQ(parsed->header.bytes, header.bytes);
  EXPECT_EQ(std::vector<uint8_t>(parsed->rangeStream.begin(), parsed->rangeStream.end()), range);
  EXPECT_EQ(std::vector<uint8_t>(parsed->rawStream.begin(), parsed->rawStream.end()), raw);
  // Views into the parsed bytes, not copies.
  EXPECT_EQ(parsed->rangeStream.data(), file.data() + 58);
  // The range stream starts at 54 + 4 = 58; its 6 bytes and the 4 bytes of N2 put the raw stream
  // at 68.
  EXPECT_EQ(parsed->rawStream.data(), file.data() + 68);

  // Empty streams are a valid layout; the decoders report them as overruns later.
  const std::vector<uint8_t> bare = serializeCodecFile(header, {}, {});
  ASSERT_EQ(bare.size(), 62u);
  EXPECT_TRUE(parseCodecFile(bare).isOk());
}

TEST(BitstreamCodecFile, EveryShorterOrLongerFileIsRejected) {
  const std::vector<uint8_t> range(40, 0x5A);
  const std::vector<uint8_t> raw(9, 0xA5);
  const std::vector<uint8_t> file = serializeCodecFile(ImageHeader::make(16, 16, 3), range, raw);
  // Covers cuts inside the header, both counts and both streams, from 0 up to 110 of the 111
  // bytes.
  for (size_t length = 0; length < file.size(); ++length) {
    const Result<CodecFileView> parsed =
        parseCodecFile(std::span<const uint8_t>(file).first(length));
    ASSERT_FALSE(parsed.isOk()) << length;
    EXPECT_EQ(parsed.error().kind, ErrorKind::kTruncated) << length;
    // rfind with position 0 can match nowhere but at the start, so this is a prefix test. The rest
    // of the message depends on where the cut falls.
    EXPECT_EQ(parsed.error().message.rfind("Error: damaged TAV file: ", 0), 0u);
  }
  std::vector<uint8_t> longer = file;
  longer.push_back(0);
  const Result<CodecFileView> parsed = parseCodecFile(longer);
  ASSERT_FALSE(parsed.isOk());
  // Surplus bytes are reported as damage, not truncation, so callers can tell the two apart.
  EXPECT_EQ(parsed.error().kind, ErrorKind::kDamaged);
  EXPECT_EQ(parsed.error().message,
            "Error: damaged TAV file: 1 byte follows the end of the raw-bit stream");
}

TEST(BitstreamCodecFile, RejectsBadHeadersAndCounts) {
  // Counts of 8 and 2 match the real streams, so a case using them differs from a good file in its
  // image header alone.
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    int channels;
    uint32_t rangeCount;  // written over N1
    uint32_t rawCount;    // written over N2
    ErrorKind kind;
    const char* message;
  };
  // The file holds 8 range bytes and 2 raw bytes; wrong counts make it short or long.
  const Case cases[] = {
      {"N1 past the end", 8, 8, 3, 0xFFFFFFFF, 2, ErrorKind::kTruncated,
       "Error: damaged TAV file: range-coded stream of 4294967295 bytes runs past the end of "
       "the file (72 bytes)"},
      {"N2 past the end", 8, 8, 3, 8, 0xFFFFFFFF, ErrorKind::kTruncated,
       "Error: damaged TAV file: raw-bit stream of 4294967295 bytes runs past the end of the "
       "file (72 bytes)"},
      {"N2 too small", 8, 8, 3, 8, 1, ErrorKind::kDamaged,
       "Error: damaged TAV file: 1 byte follows the end of the raw-bit stream"},
      // N2 is then read from range bytes 5..7 and the low byte of the real N2.
      {"N1 too small", 8, 8, 3, 5, 2, ErrorKind::kTruncated,
       "Error: damaged TAV file: raw-bit stream of 33620225 bytes runs past the end of the "
       "file (72 bytes)"},
      {"both counts too small", 8, 8, 3, 8, 0, ErrorKind::kDamaged,
       "Error: damaged TAV file: 2 bytes follow the end of the raw-bit stream"},
      {"one channel", 8, 8, 1, 8, 2, ErrorKind::kUnsupported,
       "Error: unsupported TAV file: 1 channels"},
      {"two channels", 8, 8, 2, 8, 2, ErrorKind::kUnsupported,
       "Error: unsupported TAV file: 2 channels"},
      {"five channels", 8, 8, 5, 8, 2, ErrorKind::kUnsupported,
       "Error: unsupported TAV file: 5 channels"},
      {"no bit count", 8, 8, 0, 8, 2, ErrorKind::kUnsupported,
       "Error: unsupported TAV file: 0 channels"},
      {"too many pixels", 16385, 16384, 3, 8, 2, ErrorKind::kLimitExceeded,
       "Error: TAV file claims a picture of 16385x16384, beyond the limit of 268435456 pixels"},
      {"huge", 0xFFFFFFFF, 0xFFFFFFFF, 4, 8, 2, ErrorKind::kLimitExceeded,
       "Error: TAV file claims a picture of 4294967295x4294967295, beyond the limit of "
       "268435456 pixels"},
      {"too wide", 1u << 21, 1, 3, 8, 2, ErrorKind::kLimitExceeded,
       "Error: TAV file claims a picture of 2097152x1, beyond the limit of 1048576 pixels per "
       "side"},
      {"zero width", 0, 480, 3, 8, 2, ErrorKind::kLimitExceeded,
       "Error: TAV file claims a picture of 0x480, which is empty"},
      {"zero height", 640, 0, 4, 8, 2, ErrorKind::kLimitExceeded,
       "Error: TAV file claims a picture of 640x0, which is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two fill values differ so that a misplaced read can be recognised. With N1 = 5, N2 is
    // read at offset 63 as 01 01 01 02, which is 0x02010101 = 33620225.
    std::vector<uint8_t> file = serializeCodecFile(ImageHeader::make(c.width, c.height, c.channels),
                                                   std::vector<uint8_t>(8, 1),
                                                   std::vector<uint8_t>(2, 2));
    // Patched after serialising, because the serialiser derives both counts from the stream sizes.
    // N1 sits at 54 and N2 at 54 + 4 + 8 = 66, in a file of 72 bytes.
    putU32(file, 54, c.rangeCount);
    putU32(file, 66, c.rawCount);
    const Result<CodecFileView> parsed = parseCodecFile(file);
    ASSERT_FALSE(parsed.isOk());
    // The kind separates a bad picture size from an unsupported channel count or a bad stream
    // length, and the message check pins the figures. For the huge case the pixel count needs 64
    // bits, since 0xFFFFFFFF squared wraps to 1 in 32.
    EXPECT_EQ(parsed.error().kind, c.kind);
    EXPECT_EQ(parsed.error().message, c.message);
  }

  // The largest pictures within the limits pass.
  for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{16384, 16384},
                                      {1u << 20, 256}, {1, 1u << 20}}) {
    // Empty streams are enough here, as parsing checks the claimed size without needing picture
    // data.
    const std::vector<uint8_t> file =
        serializeCodecFile(ImageHeader::make(width, height, 4), {}, {});
    // 16384 * 16384 and 2^20 * 256 are both exactly 268435456 pixels, and 2^20 is the longest side
    // allowed, so both limits are inclusive.
    EXPECT_TRUE(parseCodecFile(file).isOk()) << width << "x" << height;
  }
}

}  // namespace
}  // namespace tav
