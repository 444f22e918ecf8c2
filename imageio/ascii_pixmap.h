// SPDX-License-Identifier: Apache-2.0
// ASCII PNM (P2 grey maps, P3 pixmaps: netpbm's plain formats), which stb_image does not read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/status.h"
#include "imageio/image.h"

namespace tav {

struct AsciiPixmapHeader {
  int channels = 0;    // 1 for P2, 3 for P3
  uint64_t width = 0;  // saturated far beyond any limit
  uint64_t height = 0;
  uint64_t maximum = 0;  // the value that stands for full intensity
  size_t samplesAt = 0;  // where the first sample (or the blanks before it) begins
};

// The header, with '#' comments between its numbers; nothing when it is not complete.
std::optional<AsciiPixmapHeader> readAsciiPixmapHeader(std::span<const uint8_t> bytes);

// The samples, scaled from the file's maximum to 0..255 (rounded to nearest), as an RGB picture
// (grey repeated in all three channels). The header must have been checked against the limits.
// Failures name the fault without the loader's prefix.
Result<Image> decodeAsciiPixmap(std::span<const uint8_t> bytes);

}  // namespace tav
