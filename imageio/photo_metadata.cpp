// SPDX-License-Identifier: Apache-2.0
// A bounded walk over JPEG segments and PNG chunks, and the little of TIFF that EXIF's
// orientation needs: the first directory's entry 0x0112.
#include "imageio/photo_metadata.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace tav {
namespace {

// Neither reader checks bounds, so the caller must know that bytes at to at + 1 (be32: at + 3)
// exist. The walks below test the remaining size before each read.
uint32_t be16(std::span<const uint8_t> b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }
uint32_t be32(std::span<const uint8_t> b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

bool startsWith(std::span<const uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The lengths are spelled out because a string_view built from the literal alone would stop at the
// first NUL and lose the zero bytes that belong to the header.
constexpr std::string_view kExifHeader("Exif\0\0", 6);
constexpr std::string_view kIccHeader("ICC_PROFILE\0", 12);

// Starts at pos, just past the start-of-image marker, and goes from segment to segment by their
// lengths. A malformed or cut-off segment ends the walk without an error; what was gathered before
// it is still used.
void readJpeg(std::span<const uint8_t> bytes, size_t pos, PhotoMetadata& metadata) {
  bool haveExif = false;
  // Parts of the profile by their sequence numbers (from 1), each with the count it names.
  std::map<int, std::pair<int, std::span<const uint8_t>>> parts;
  bool partsDisagree = false;
  while (pos + 4 <= bytes.size()) {
    if (bytes[pos] != 0xFF) break;
    const uint8_t marker = bytes[pos + 1];
    if (marker == 0xFF) {
      ++pos;  // fill byte
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    // The metadata comes before the scans; the entropy-coded data is not walked.
    if (marker == 0xDA || marker == 0xD9) break;
    // The length counts its own two bytes but not the marker. Below 2, length - 2 would wrap
    // around; a length of 16 gives a 14-byte payload and moves pos on by 18.
    const size_t length = be16(bytes, pos + 2);
    if (length < 2 || pos + 2 + length > bytes.size()) break;
    const std::span<const uint8_t> payload = bytes.subspan(pos + 4, length - 2);
    if (marker == 0xE1 && !haveExif && startsWith(payload, kExifHeader)) {
      // The first Exif segment settles the orientation, even when it yields only the default 1.
      haveExif = true;
      metadata.orientation = exifOrientation(payload.subspan(kExifHeader.size()));
    } else if (marker == 0xE2 && startsWith(payload, kIccHeader) && payload.size() >= 14) {
      // After the 12-byte header come one byte of sequence number and one of part count, hence the
      // minimum of 14. A part may be empty.
      const int sequence = payload[12];
      const int count = payload[13];
      if (parts.count(sequence) != 0) partsDisagree = true;
      parts[sequence] = {count, payload.subspan(14)};
    }
    pos += 2 + length;
  }
  if (parts.empty()) return;
  const int count = parts.begin()->second.first;
  for (const auto& [sequence, part] : parts)
    if (part.first != count) partsDisagree = true;
  // The keys are distinct, so a first of 1, a last of count and exactly count entries leave no
  // gap. Parts 1, 2 and 4 that each name 3 have the right number but fail on the last key.
  if (partsDisagree || count < 1 || static_cast<int>(parts.size()) != count ||
      parts.begin()->first != 1 || parts.rbegin()->first != count) {
    metadata.iccProblem = "its parts do not fit together";
    return;
  }
  // The map iterates in sequence order, so parts stored out of order in the file are still joined
  // correctly.
  for (const auto& [sequence, part] : parts)
    metadata.iccProfile.insert(metadata.iccProfile.end(), part.second.begin(), part.second.end());
}

// zlib data inflated into a buffer that grows up to the cap; empty when it does not inflate.
std::vector<uint8_t> inflate(std::span<const uint8_t> data) {
  if (data.size() > static_cast<size_t>(INT32_MAX)) return {};
  // The decoder reports a full buffer and damaged data alike as a negative result, so each failure
  // is retried with four times the room, 64 KiB, then 256 KiB and so on, until the cap has been
  // tried.
  for (size_t room = size_t{1} << 16;; room *= 4) {
    room = std::min(room, kMaxIccProfileBytes);
    std::vector<uint8_t> out(room);
    const int got =
        stbi_zlib_decode_buffer(reinterpret_cast<char*>(out.data()), static_cast<int>(room),
                                reinterpret_cast<const char*>(data.data()),
                                static_cast<int>(data.size()));
    if (got >= 0) {
      out.resize(static_cast<size_t>(got));
      return out;
    }
    if (room == kMaxIccProfileBytes) return {};
  }
}

void readPng(std::span<const uint8_t> bytes, PhotoMetadata& metadata) {
  bool haveExif = false;
  bool haveProfile = false;
  // Starts after the 8-byte signature. The 12 bytes are a chunk's length, type and CRC; the CRC is
  // skipped, not checked.
  for (size_t pos = 8; pos + 12 <= bytes.size();) {
    const size_t length = be32(bytes, pos);
    const std::string_view type(reinterpret_cast<const char*>(bytes.data()) + pos + 4, 4);
    // Compared by subtraction, which cannot wrap because the loop condition ensures pos + 12 fits.
    if (length > bytes.size() - pos - 12) break;
    const std::span<const uint8_t> data = bytes.subspan(pos + 8, length);
    if (type == "IEND") break;
    if (type == "eXIf" && !haveExif) {
      haveExif = true;
      // Some writers keep the JPEG segment's header.
      metadata.orientation = exifOrientation(startsWith(data, kExifHeader)
                                                 ? data.subspan(kExifHeader.size())
                                                 : data);
    } else if (type == "iCCP" && !haveProfile) {
      haveProfile = true;
      // A name of 1 to 79 bytes, its NUL, the compression method 0, then zlib data.
      const auto nul = std::find(data.begin(), data.begin() + std::min<size_t>(data.size(), 80),
                                 uint8_t{0});
      // Without a NUL in the first 80 bytes, nul is the end of the searched range, so nameLength
      // is 80, or the whole size of shorter data, and one of the tests below rejects it.
      const size_t nameLength = static_cast<size_t>(nul - data.begin());
      if (nameLength < 1 || nameLength > 79 || nameLength + 2 > data.size() ||
          data[nameLength + 1] != 0) {
        metadata.iccProblem = "its iCCP chunk is damaged";
      } else {
        metadata.iccProfile = inflate(data.subspan(nameLength + 2));
        if (metadata.iccProfile.empty()) metadata.iccProblem = "it does not inflate";
      }
    }
    pos += 12 + length;
  }
}

}  // namespace

// Anything unreadable gives 1, the picture as stored. Offsets count from the byte-order mark, so
// callers strip the Exif header first.
int exifOrientation(std::span<const uint8_t> tiff) {
  if (tiff.size() < 8) return 1;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  const auto u16 = [&](size_t at) -> uint32_t {
    return little ? tiff[at] | (uint32_t{tiff[at + 1]} << 8) : be16(tiff, at);
  };
  const auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | (u16(at + 2) << 16) : be32(tiff, at);
  };
  if (u16(2) != 42) return 1;
  const size_t directory = u32(4);
  if (directory > tiff.size() - 2) return 1;
  const size_t entries = u16(directory);
  for (size_t i = 0; i < entries; ++i) {
    // Entries are 12 bytes after a 2-byte count: tag, type, value count, then the value at offset
    // 8.
    const size_t entry = directory + 2 + 12 * i;
    // The size test keeps the subtraction from wrapping. A directory cut short still has its
    // complete entries searched.
    if (tiff.size() < 12 || entry > tiff.size() - 12) break;
    if (u16(entry) != 0x0112) continue;
    const uint32_t type = u16(entry + 2);
    // A SHORT, as EXIF has it; a LONG from some writers.
    const uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

// The format is chosen by the leading bytes alone; other data returns the metadata at its
// defaults.
PhotoMetadata readPhotoMetadata(std::span<const uint8_t> bytes) {
  PhotoMetadata metadata;
  constexpr uint8_t kPng[] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (bytes.size() >= 8 && std::equal(std::begin(kPng), std::end(kPng), bytes.begin())) {
    readPng(bytes, metadata);
  } else if (!bytes.empty() && bytes[0] == 0xFF) {
    // Extra 0xFF fill bytes may stand before 0xD8, so they are passed over first.
    size_t at = 1;
    while (at < bytes.size() && bytes[at] == 0xFF) ++at;
    if (at < bytes.size() && bytes[at] == 0xD8) readJpeg(bytes, at + 1, metadata);
  }
  return metadata;
}

// Turns the pixels so that they display upright without the tag. The image keeps no record of
// this, so a second call would turn it again. Pixels must be packed rows with no padding.
void applyOrientation(Image& image, int orientation) {
  if (orientation < 2 || orientation > 8) return;
  const size_t width = static_cast<size_t>(image.width);
  const size_t height = static_cast<size_t>(image.height);
  const size_t channels = static_cast<size_t>(image.channels);
  // Orientations 5 to 8 exchange rows and columns, so the sides swap.
  const bool swaps = orientation >= 5;
  const size_t outWidth = swaps ? height : width;
  const size_t outHeight = swaps ? width : height;
  // A separate buffer, since writing in place would overwrite pixels still to be read.
  std::vector<uint8_t> turned(image.pixels.size());
  for (size_t y = 0; y < outHeight; ++y) {
    for (size_t x = 0; x < outWidth; ++x) {
      // The stored pixel that shows at (x, y).
      size_t sx = x;
      size_t sy = y;
      switch (orientation) {
        case 2: sx = width - 1 - x; break;
        case 3: sx = width - 1 - x; sy = height - 1 - y; break;
        case 4: sy = height - 1 - y; break;
        case 5: sx = y; sy = x; break;
        // For a stored 3 x 2 picture the result is 2 x 3: its top left (0, 0) comes from stored
        // (0, 1), the bottom left, which is a quarter turn clockwise.
        case 6: sx = y; sy = height - 1 - x; break;
        case 7: sx = width - 1 - y; sy = height - 1 - x; break;
        case 8: sx = width - 1 - y; sy = x; break;
      }
      std::memcpy(&turned[(y * outWidth + x) * channels], &image.pixels[(sy * width + sx) * channels],
                  channels);
    }
  }
  image.pixels = std::move(turned);
  image.width = static_cast<int>(outWidth);
  image.height = static_cast<int>(outHeight);
}

}  // namespace tav
