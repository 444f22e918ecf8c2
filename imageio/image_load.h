// SPDX-License-Identifier: Apache-2.0
// Loading pictures through stb_image, from a file or from memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "imageio/image.h"

namespace tav {

struct LoadedImage {
  Image image;         // 3 channels, or 4 when some pixel is not fully opaque
  bool alpha = false;  // true exactly when image.channels == 4
  // JPEG and PNG photographs: the EXIF orientation, already applied to the pixels (1: none),
  // and the ICC profile, left to the caller to convert the colours with.
  int orientation = 1;
  std::vector<uint8_t> iccProfile;
  std::string iccProblem;  // a profile is there but could not be taken out of the file: why
  bool grey = false;       // decoded from one or two channels, now repeated in R, G and B
};

// Failures carry the loader's line as the message, e.g.
// "Errore nel caricamento immagine: can't fopen". Grey pictures are expanded to RGB
// (grey with alpha to RGBA); an alpha channel opaque everywhere is dropped. Pictures
// beyond the pixel limits (maxPixels: a caller's lower limit, 0 for the format's), and
// pictures whose files cannot hold what their headers claim, are refused before they are
// decoded.
Result<LoadedImage> loadImage(const std::string& path, uint64_t maxPixels = 0);
Result<LoadedImage> loadImageFromMemory(std::span<const uint8_t> bytes, uint64_t maxPixels = 0);

// The size a picture file declares, read from its header alone; false when it has none
// that stb_image reads, or when the header is one that stb_image cannot read safely.
bool probeImageSize(std::span<const uint8_t> bytes, int& width, int& height);

}  // namespace tav
