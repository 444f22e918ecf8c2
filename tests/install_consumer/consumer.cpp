// SPDX-License-Identifier: Apache-2.0
// A program built against an installed tav: encodes a generated picture, decodes it, checks it.
#include <tav/tav.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Round-trips a small generated picture through the library's public header: three-channel pixels
// are encoded, the resulting bytes decoded, and the size, channel count and samples compared. Any
// failed step prints its reason to stderr and exits with 1.
int main() {
  constexpr int kWidth = 48;
  constexpr int kHeight = 32;
  std::vector<uint8_t> pixels(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Samples are interleaved row by row. No channel wraps at 256, which would put a hard edge
      // in the gradient: the peaks are 47 * 5 = 235 and 31 * 7 = 217, and the third stays within
      // 66 to 222.
      uint8_t* pixel = &pixels[(y * kWidth + x) * 3];
      pixel[0] = static_cast<uint8_t>(x * 5);
      pixel[1] = static_cast<uint8_t>(y * 7);
      pixel[2] = static_cast<uint8_t>(128 + (x - y) * 2);
    }
  }

  tav::Result<std::vector<uint8_t>> file =
      tav::encode(pixels.data(), kWidth, kHeight, 3, tav::EncodeOptions{.quality = 500});
  if (!file) {
    std::fprintf(stderr, "encode: %s\n", file.error().message.c_str());
    return 1;
  }
  tav::Result<tav::Image> image = tav::decode(*file);
  if (!image) {
    std::fprintf(stderr, "decode: %s\n", image.error().message.c_str());
    return 1;
  }
  if (image->width != kWidth || image->height != kHeight || image->channels != 3) {
    std::fprintf(stderr, "decode: a %dx%d picture of %d channels\n", image->width,
                 image->height, image->channels);
    return 1;
  }
  // Smooth gradients at quality 500 come back within a few levels.
  int worst = 0;
  // The size check above must come first, since i also indexes the decoded samples.
  for (size_t i = 0; i < pixels.size(); ++i)
    worst = std::max(worst, std::abs(int{pixels[i]} - int{image->pixels[i]}));
  if (worst > 16) {
    std::fprintf(stderr, "decode: a sample differs by %d\n", worst);
    return 1;
  }
  std::printf("%zu bytes, %dx%d, largest difference %d\n", file->size(), image->width,
              image->height, worst);
  return 0;
}
