// SPDX-License-Identifier: Apache-2.0
// The generated picture: a few layers that exercise every block size and both edge kinds.
#include "imageio/test_picture.h"

#include <cmath>
#include <cstddef>

namespace tav {
namespace {

// A small integer hash, so the texture is the same on every machine.
uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

uint8_t toByte(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5)); }

}  // namespace

Image makeTestPicture(int width, int height, bool alpha, uint32_t seed) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = alpha ? 4 : 3;
  image.pixels.resize(static_cast<size_t>(width) * height * image.channels);
  const double w = width > 1 ? width - 1 : 1;
  const double h = height > 1 ? height - 1 : 1;
  const double cx = 0.3 + 0.4 * (hash(seed) % 100) / 100.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = x / w;
      const double v = y / h;
      // Smooth background: two crossing gradients.
      double r = 40 + 150 * u + 30 * v;
      double g = 60 + 120 * v + 40 * std::sin(6.0 * u);
      double b = 200 - 140 * u * v;
      // A disc with a hard edge.
      const double dx = u - cx, dy = v - 0.5;
      if (dx * dx + dy * dy < 0.05) {
        r = 230 - 60 * v;
        g = 80;
        b = 50 + 40 * u;
      }
      // Vertical bars of fine detail in the right quarter.
      if (u > 0.75 && ((x / 2) % 2 == 0)) {
        r *= 0.6;
        g *= 0.6;
        b *= 0.6;
      }
      // Texture: hashed noise of a few levels in the lower third.
      if (v > 0.66) {
        // Unsigned, so that pictures taller than 32767 rows do not overflow.
        const uint32_t at = static_cast<uint32_t>(y) * 65599u + static_cast<uint32_t>(x);
        const double n = static_cast<double>(hash(at ^ seed) % 41) - 20;
        r += n;
        g += n;
        b += n;
      }
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * image.channels];
      p[0] = toByte(r);
      p[1] = toByte(g);
      p[2] = toByte(b);
      if (alpha) p[3] = toByte(255 - 200 * std::exp(-((u - 0.5) * (u - 0.5) + (v - 0.3) * (v - 0.3)) * 8));
    }
  }
  return image;
}

}  // namespace tav
