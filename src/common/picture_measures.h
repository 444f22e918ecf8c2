// SPDX-License-Identifier: Apache-2.0
// How far a decoded picture is from its original: PSNR of BT.601 luma and of the three
// colours, SSIM of luma. One definition for the quality targets of the encoder, the
// statistics of the programs and the benchmarks' scores. They measure; the codec's own
// integer conversions play no part in them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tav/tav.hpp"

namespace tav::measure {

// Interleaved 8-bit pixels as the measures read them; alpha, when present, is not looked at.
struct PixelView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int channels = 3;
  size_t stride = 0;  // bytes from one row to the next

  const uint8_t* at(int x, int y) const {
    return pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
  }
};

inline PixelView viewOf(const tav::Image& image) {
  return {image.pixels.data(), image.width, image.height, image.channels,
          static_cast<size_t>(image.width) * static_cast<size_t>(image.channels)};
}

// The value PSNR takes for two equal pictures, which have no error to divide by.
inline constexpr double kEqualPsnr = 99.0;

// BT.601 luma of every pixel, as the measurement defines it (not the codec's integers).
inline std::vector<double> lumaOf(const PixelView& view) {
  std::vector<double> luma(static_cast<size_t>(view.width) * static_cast<size_t>(view.height));
  size_t i = 0;
  for (int y = 0; y < view.height; ++y)
    for (int x = 0; x < view.width; ++x, ++i) {
      const uint8_t* p = view.at(x, y);
      luma[i] = view.channels >= 3 ? 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] : p[0];
    }
  return luma;
}
inline std::vector<double> lumaOf(const tav::Image& image) { return lumaOf(viewOf(image)); }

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

inline double psnrOfError(double sse, double samples) {
  return sse == 0 ? kEqualPsnr : 10 * std::log10(255.0 * 255.0 * samples / sse);
}

inline double psnr(const std::vector<double>& a, const std::vector<double>& b) {
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) sse += (a[i] - b[i]) * (a[i] - b[i]);
  return psnrOfError(sse, static_cast<double>(a.size()));
}

// PSNR over red, green and blue together (the mean squared error of the three).
inline double psnrRgb(const PixelView& a, const PixelView& b) {
  uint64_t sse = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const uint8_t* p = a.at(x, y);
      const uint8_t* q = b.at(x, y);
      for (int c = 0; c < 3; ++c) {
        const int d = int{p[c]} - int{q[c]};
        sse += static_cast<uint64_t>(d * d);
      }
    }
  return psnrOfError(static_cast<double>(sse), 3.0 * a.width * a.height);
}

// SSIM of the 8x8 window at `a` and `b`, rows `stride` samples apart (the constants of the
// usual definition).
inline double windowSsim(const double* a, const double* b, size_t stride) {
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double ma = 0, mb = 0, vaa = 0, vbb = 0, vab = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const size_t i = static_cast<size_t>(r) * stride + static_cast<size_t>(c);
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
  return ((2 * ma * mb + c1) * (2 * vab + c2)) / ((ma * ma + mb * mb + c1) * (vaa + vbb + c2));
}

// Mean SSIM over 8x8 windows stepped by 4; 1 for a picture too small for one window.
inline double ssim(const std::vector<double>& a, const std::vector<double>& b, int width, int height) {
  double total = 0;
  int windows = 0;
  for (int y = 0; y + 8 <= height; y += 4)
    for (int x = 0; x + 8 <= width; x += 4, ++windows) {
      const size_t i = static_cast<size_t>(y) * width + x;
      total += windowSsim(&a[i], &b[i], static_cast<size_t>(width));
    }
  return windows ? total / windows : 1.0;
}

struct Measures {
  double psnrY = 0;
  double psnrRgb = 0;
  double ssimY = 0;
};

// Both pictures of the same size. Luma is made eight rows at a time, as the windows need it,
// so that measuring takes memory for a few rows, not for planes of the picture's size.
inline Measures measure(const PixelView& original, const PixelView& decoded) {
  const size_t width = static_cast<size_t>(original.width);
  std::vector<double> a(8 * width), b(8 * width);
  const auto lumaRows = [&](const PixelView& view, int first, std::vector<double>& rows) {
    for (int r = 0; r < 8 && first + r < view.height; ++r)
      for (int x = 0; x < view.width; ++x) {
        const uint8_t* p = view.at(x, first + r);
        rows[static_cast<size_t>(r) * width + static_cast<size_t>(x)] =
            0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      }
  };
  double lumaError = 0;
  double ssimTotal = 0;
  int windows = 0;
  // Bands of eight rows start every fourth row; the error is summed over the first four rows
  // of each band (all of them in the last band), so every row counts once.
  for (int y = 0; y < original.height; y += 4) {
    lumaRows(original, y, a);
    lumaRows(decoded, y, b);
    const int rows = std::min(original.height - y, y + 8 >= original.height ? 8 : 4);
    for (size_t i = 0; i < static_cast<size_t>(rows) * width; ++i)
      lumaError += (a[i] - b[i]) * (a[i] - b[i]);
    if (y + 8 <= original.height)
      for (int x = 0; x + 8 <= original.width; x += 4, ++windows)
        ssimTotal += windowSsim(&a[static_cast<size_t>(x)], &b[static_cast<size_t>(x)], width);
    if (y + 8 >= original.height) break;
  }
  const double pixels = static_cast<double>(width) * original.height;
  return {psnrOfError(lumaError, pixels), psnrRgb(original, decoded),
          windows ? ssimTotal / windows : 1.0};
}

}  // namespace tav::measure
