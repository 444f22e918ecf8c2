// SPDX-License-Identifier: Apache-2.0
// The codec file's byte layout: image header, two counted streams, and the stream header.
#include "bitstream/codec_file.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "common/limits.h"

namespace tav {
namespace {

// Converts between the codec file's bytes and its parts: a 54-byte image header, then a
// range-coded stream and a raw-bit stream, each preceded by its u32 byte count. Serializing
// concatenates these parts, while parsing checks every count against the file size before cutting
// out the streams. The stream header is separate from the image header and passes through the
// raw-bit writer and reader, so its two functions must agree on field order and channel count. All
// byte-wise integers are stored low byte first.
constexpr size_t kHeaderSize = 54;
// Header plus the two u32 counts: the shortest possible file.
constexpr size_t kMinimumFileSize = kHeaderSize + 8;

// Does no bounds check: the caller must ensure that at + 4 does not pass the end. Bytes 2C 01 00
// 00 give 0x2C + (1 << 8) = 300.
uint32_t readU32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
         (uint32_t{bytes[at + 3]} << 24);
}

void writeU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void appendU32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  writeU32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

Error damaged(ErrorKind kind, const std::string& reason) {
  return Error{kind, "Error: damaged TAV file: " + reason};
}

}  // namespace

// Stores the channel count as bits per pixel, so 3 becomes 24 and 4 becomes 32. Bytes not set here
// keep the values ImageHeader starts with.
ImageHeader ImageHeader::make(uint32_t width, uint32_t height, int channels) {
  ImageHeader header;
  writeU32(&header.bytes[18], width);
  writeU32(&header.bytes[22], height);
  const auto bitCount = static_cast<uint16_t>(8 * channels);
  header.bytes[28] = static_cast<uint8_t>(bitCount);
  header.bytes[29] = static_cast<uint8_t>(bitCount >> 8);
  return header;
}

uint32_t ImageHeader::width() const { return readU32(bytes, 18); }
uint32_t ImageHeader::height() const { return readU32(bytes, 22); }
uint16_t ImageHeader::bitCount() const {
  return static_cast<uint16_t>(bytes[28] | (bytes[29] << 8));
}

// Each stream must be shorter than 2^32 bytes, since its count is stored in 32 bits. Streams of 10
// and 5 bytes give 54 + 4 + 10 + 4 + 5 = 77 bytes, exactly the reserved size.
std::vector<uint8_t> serializeCodecFile(const ImageHeader& header,
                                        std::span<const uint8_t> rangeStream,
                                        std::span<const uint8_t> rawStream) {
  std::vector<uint8_t> file;
  file.reserve(kMinimumFileSize + rangeStream.size() + rawStream.size());
  file.insert(file.end(), header.bytes.begin(), header.bytes.end());
  appendU32(file, static_cast<uint32_t>(rangeStream.size()));
  file.insert(file.end(), rangeStream.begin(), rangeStream.end());
  appendU32(file, static_cast<uint32_t>(rawStream.size()));
  file.insert(file.end(), rawStream.begin(), rawStream.end());
  return file;
}

// The returned streams are spans into file, so its bytes must outlive the view. Layout is checked
// before channels and dimensions, so a file with several faults reports the layout one.
Result<CodecFileView> parseCodecFile(std::span<const uint8_t> file, uint64_t maxPixels) {
  const uint64_t size = file.size();
  if (size < kMinimumFileSize) {
    return damaged(ErrorKind::kTruncated, "only " + std::to_string(size) +
                                              " bytes, shorter than the 62 of its header and counts");
  }
  // The counts are checked in 64 bits: two u32 counts near 2^32 must not wrap.
  const uint64_t rangeSize = readU32(file, kHeaderSize);
  // The last 4 covers the second count, which guarantees that the read at rawAt - 4 stays inside
  // the file.
  if (kHeaderSize + 4 + rangeSize + 4 > size) {
    return damaged(ErrorKind::kTruncated,
                   "range-coded stream of " + std::to_string(rangeSize) +
                       " bytes runs past the end of the file (" + std::to_string(size) + " bytes)");
  }
  // With a range stream of 10 bytes, rawAt is 72 and the raw count sits at 68.
  const uint64_t rawAt = kHeaderSize + 4 + rangeSize + 4;
  const uint64_t rawSize = readU32(file, static_cast<size_t>(rawAt - 4));
  if (rawAt + rawSize > size) {
    return damaged(ErrorKind::kTruncated,
                   "raw-bit stream of " + std::to_string(rawSize) +
                       " bytes runs past the end of the file (" + std::to_string(size) + " bytes)");
  }
  // The raw stream must end exactly at the end of the file; even one extra byte is rejected.
  if (rawAt + rawSize < size) {
    const uint64_t excess = size - rawAt - rawSize;
    return damaged(ErrorKind::kDamaged, std::to_string(excess) +
                                            (excess == 1 ? " byte follows" : " bytes follow") +
                                            " the end of the raw-bit stream");
  }

  CodecFileView view;
  std::copy(file.begin(), file.begin() + kHeaderSize, view.header.bytes.begin());
  const int channels = view.header.channels();
  if (channels != 3 && channels != 4) {
    return Error{ErrorKind::kUnsupported,
                 "Error: unsupported TAV file: " + std::to_string(channels) + " channels"};
  }
  const uint32_t width = view.header.width();
  const uint32_t height = view.header.height();
  const uint64_t pixelLimit = effectivePixelLimit(maxPixels);
  if (!withinPictureLimits(width, height, pixelLimit)) {
    const std::string picture = std::to_string(width) + "x" + std::to_string(height);
    std::string reason;
    // Picks the wording only, as the picture is already refused. The product is taken in 64 bits
    // because 65536 x 65536 would wrap to 0 in 32; what remains for the last branch is a side that
    // is too long.
    if (width == 0 || height == 0) {
      reason = ", which is empty";
    } else if (uint64_t{width} * height > pixelLimit) {
      reason = ", beyond the limit of " + std::to_string(pixelLimit) + " pixels";
    } else {
      reason = ", beyond the limit of " + std::to_string(kMaxDimension) + " pixels per side";
    }
    return Error{ErrorKind::kLimitExceeded, "Error: TAV file claims a picture of " + picture + reason};
  }
  // Both sizes were bounded by file.size() above, so narrowing them to size_t loses nothing.
  view.rangeStream = file.subspan(kHeaderSize + 4, static_cast<size_t>(rangeSize));
  view.rawStream = file.subspan(static_cast<size_t>(rawAt), static_cast<size_t>(rawSize));
  return view;
}

// Writes 24 bits for three channels and 25 for four, where the alpha flag follows the quality.
void writeStreamHeader(RawBitWriter& raw, const StreamHeader& header, int channels) {
  // The writer does not mask: each field must already fit its width.
  assert(header.quality >= 0 && header.quality < (1 << 12));
  assert(header.subsampling >= 0 && header.subsampling < 16);
  assert(header.matrix >= 0 && header.matrix < 16);
  raw.writeBits(static_cast<uint32_t>(header.quality), 12);
  if (channels == 4) raw.writeBits(header.alpha ? 1 : 0, 1);
  raw.writeBits(static_cast<uint32_t>(header.subsampling), 4);
  raw.writeBits(static_cast<uint32_t>(header.matrix), 4);
}

StreamHeader readStreamHeader(RawBitReader& raw, int channels) {
  StreamHeader header;
  header.quality = static_cast<int>(raw.readBits(12));
  // The short circuit matters: with three channels no alpha bit was written, and reading one would
  // shift both later fields.
  header.alpha = channels == 4 && raw.readBits(1) != 0;
  header.subsampling = static_cast<int>(raw.readBits(4));
  header.matrix = static_cast<int>(raw.readBits(4));
  return header;
}

}  // namespace tav
