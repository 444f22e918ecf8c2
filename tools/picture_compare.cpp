// SPDX-License-Identifier: Apache-2.0
// Compares a decoded picture with its original: picture_compare ORIGINAL DECODED CODEC_FILE.
// Prints the codec file's size, its bits per pixel and the PSNR over the colour channels.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "imageio/image_load.h"

// Loads both pictures, requires equal width and height, then sums squared differences over the
// first three channels. Any failure returns 1 before the result line is printed.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ORIGINAL DECODED CODEC_FILE\n", argv[0]);
    return 1;
  }
  auto original = tav::loadImage(argv[1]);
  auto decoded = tav::loadImage(argv[2]);
  if (!original || !decoded) {
    // When both loads fail, only the original's message is shown.
    std::fprintf(stderr, "%s\n", (!original ? original : decoded).error().message.c_str());
    return 1;
  }
  const tav::Image& a = original->image;
  const tav::Image& b = decoded->image;
  if (a.width != b.width || a.height != b.height) {
    std::fprintf(stderr, "%s: the pictures differ in size\n", argv[0]);
    return 1;
  }
  double sse = 0;
  const size_t pixels = static_cast<size_t>(a.width) * a.height;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      // Each picture is stepped by its own channel count, so an RGB original can be compared with
      // an RGBA result; a fourth channel is skipped.
      const double d = double(a.pixels[i * a.channels + c]) - double(b.pixels[i * b.channels + c]);
      sse += d * d;
    }
  std::error_code error;
  const auto bytes = std::filesystem::file_size(argv[3], error);
  if (error) {
    std::fprintf(stderr, "%s: cannot read the size of %s\n", argv[0], argv[3]);
    return 1;
  }
  // Identical pictures would divide by zero, so they score infinity. An error of 1 in every sample
  // gives 10 * log10(65025), about 48.13 dB.
  const double psnr = sse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * 3 * pixels / sse);
  std::printf("%dx%d pixels, %ju bytes, %.3f bits per pixel, PSNR %.2f dB\n", a.width, a.height,
              static_cast<uintmax_t>(bytes), bytes * 8.0 / pixels, psnr);
  return 0;
}
