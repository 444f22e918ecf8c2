// SPDX-License-Identifier: Apache-2.0
// What a picture file claims, and whether its bytes can hold it, read before anything is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/status.h"

namespace tav {

// The size a picture file's header claims, read as stb_image v2.27 reads that format.
struct PictureClaim {
  const char* format = "";  // "PNG", "BMP", "GIF", "PSD", "PIC", "JPEG", "PNM", "HDR", "TGA"
  uint64_t width = 0;
  uint64_t height = 0;
};

struct PictureExamination {
  // The header's claim; none when the header is not one read here, or one that stb_image
  // refuses by itself before it allocates (its reason is then the one given).
  std::optional<PictureClaim> claim;
  // Whether the data after the header holds everything the header claims: for formats stored
  // plainly, the exact number of bytes stb_image reads; for run-length data, a walk through
  // the runs as stb_image reads them; for compressed data, the most its compression can give.
  // Otherwise one line naming what is missing (without the loader's prefix).
  Status data;
  // ASCII PNM (P2, P3), which stb_image does not read: decodeAsciiPixmap reads it.
  bool asciiPixmap = false;
};

// Never reads outside `bytes`, and takes time in proportion to their length at most.
PictureExamination examinePicture(std::span<const uint8_t> bytes);

// A reason text with every byte outside printable ASCII written as \xHH, so that no reason
// taken from a file can reach a terminal as a control sequence, and it stays one line.
std::string printableReason(std::string_view reason);

}  // namespace tav
