// SPDX-License-Identifier: Apache-2.0
// Measures shared by the benchmark tools: BT.601 luma and chroma of a picture, PSNR, SSIM,
// and PPM output. They define how the benchmarks score pictures, not how the codec works.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imageio/image.h"

namespace tav::measure {

// BT.601 luma of every pixel, as the measurement defines it (not the codec's integers).
inline std::vector<double> lumaOf(const tav::Image& image) {
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  std::vector<double> luma(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &image.pixels[i * image.channels];
    luma[i] = image.channels >= 3 ? 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] : p[0];
  }
  return luma;
}

// BT.601 blue- or red-difference chroma of every pixel, offset to 128.
inline std::vector<double> chromaOf(const tav::Image& image, bool red) {
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  std::vector<double> chroma(pixels, 128.0);
  if (image.channels < 3) return chroma;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &image.pixels[i * image.channels];
    chroma[i] = red ? 128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]
                    : 128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
  }
  return chroma;
}

inline double psnr(const std::vector<double>& a, const std::vector<double>& b) {
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) sse += (a[i] - b[i]) * (a[i] - b[i]);
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / sse);
}

// Mean SSIM over 8x8 windows stepped by 4 (the constants of the usual definition).
inline double ssim(const std::vector<double>& a, const std::vector<double>& b, int width, int height) {
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double total = 0;
  int windows = 0;
  for (int y = 0; y + 8 <= height; y += 4) {
    for (int x = 0; x + 8 <= width; x += 4) {
      double ma = 0, mb = 0, vaa = 0, vbb = 0, vab = 0;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          const size_t i = static_cast<size_t>(y + r) * width + x + c;
          ma += a[i];
          mb += b[i];
          vaa += a[i] * a[i];
          vbb += b[i] * b[i];
          vab += a[i] * b[i];
        }
      ma /= 64;
      mb /= 64;
      vaa = vaa / 64 - ma * ma;
      vbb = vbb / 64 - mb * mb;
      vab = vab / 64 - ma * mb;
      total +=
          ((2 * ma * mb + c1) * (2 * vab + c2)) / ((ma * ma + mb * mb + c1) * (vaa + vbb + c2));
      ++windows;
    }
  }
  return windows ? total / windows : 1.0;
}

inline bool writePpm(const std::string& path, const tav::Image& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
  bool ok = true;
  for (int y = 0; y < image.height && ok; ++y) {
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c)
        row[static_cast<size_t>(x) * 3 + c] =
            image.pixels[(static_cast<size_t>(y) * image.width + x) * image.channels +
                         static_cast<size_t>(std::min(c, image.channels - 1))];
    ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
  }
  return std::fclose(file) == 0 && ok;
}

}  // namespace tav::measure
