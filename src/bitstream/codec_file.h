// SPDX-License-Identifier: Apache-2.0
// The codec file in memory: image header, the two counted streams, the stream header.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "bitstream/raw_bits.h"
#include "common/status.h"

namespace tav {

// 54 bytes laid out as a BMP file and information header, zero except width (offset 18),
// height (offset 22) and bit count = 8 x channels (offset 28), all little-endian.
struct ImageHeader {
  std::array<uint8_t, 54> bytes{};

  static ImageHeader make(uint32_t width, uint32_t height, int channels);
  uint32_t width() const;
  uint32_t height() const;
  uint16_t bitCount() const;
  int channels() const { return bitCount() / 8; }
};

// A parsed codec file. The streams are views into the bytes it was parsed from.
struct CodecFileView {
  ImageHeader header;
  std::span<const uint8_t> rangeStream;
  std::span<const uint8_t> rawStream;
};

// File layout: header, u32 N1, N1 bytes, u32 N2, N2 bytes; 62 + N1 + N2 bytes in all.
std::vector<uint8_t> serializeCodecFile(const ImageHeader& header,
                                        std::span<const uint8_t> rangeStream,
                                        std::span<const uint8_t> rawStream);

// Checks the layout and the header before anything is allocated: the counts must match
// the file's length, channels must be 3 or 4, and the size within the picture limits (with
// maxPixels, a caller's lower limit on pixels: 0 is the format's).
Result<CodecFileView> parseCodecFile(std::span<const uint8_t> file, uint64_t maxPixels = 0);

// The four fields at the start of the raw-bit stream.
struct StreamHeader {
  int quality = 200;          // 12 bits
  bool alpha = false;         // 1 bit, present only with 4 channels
  int subsampling = 0;        // 4 bits: 0 = YUV444, nonzero = YUV420
  int matrix = 0;             // 4 bits: index into YuvMatrixNames (0..4)
};

void writeStreamHeader(RawBitWriter& raw, const StreamHeader& header, int channels);
StreamHeader readStreamHeader(RawBitReader& raw, int channels);

}  // namespace tav
