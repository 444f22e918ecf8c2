// SPDX-License-Identifier: Apache-2.0
// What cameras and phones say about a photograph beside its pixels: the EXIF orientation and
// the ICC profile, read from JPEG (APP1 Exif, APP2 ICC_PROFILE) and PNG (eXIf, iCCP) files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imageio/image.h"

namespace tav {

struct PhotoMetadata {
  int orientation = 1;              // EXIF orientation 1..8; 1 when absent or not readable
  std::vector<uint8_t> iccProfile;  // the embedded ICC profile, whole
  std::string iccProblem;           // a profile is there but cannot be taken out: why
};

// Never reads outside `bytes`; a profile is inflated to at most kMaxIccProfileBytes.
PhotoMetadata readPhotoMetadata(std::span<const uint8_t> bytes);
inline constexpr size_t kMaxIccProfileBytes = size_t{64} << 20;

// The orientation's EXIF number of its TIFF data (the payload of an Exif segment after
// "Exif\0\0", or of a PNG eXIf chunk): 1..8, or 1 when it has none that is readable.
int exifOrientation(std::span<const uint8_t> tiff);

// Turns the pixels as the EXIF orientation says the picture is to be seen: 2 mirrors, 3 turns
// by a half, 4 flips, 5 transposes, 6 turns clockwise by a quarter, 7 transverses, 8 turns
// anticlockwise by a quarter. Orientations 5 to 8 swap width and height; 1 and unknown values
// leave the picture as it is.
void applyOrientation(Image& image, int orientation);

}  // namespace tav
