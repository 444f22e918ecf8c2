// SPDX-License-Identifier: Apache-2.0
// Measurement helper of bench/rd_compare: shrinks photographs and scores decoded pictures.
//   picture_metrics shrink INPUT OUTPUT.ppm [PIXELS]  box-filters to about PIXELS (250000);
//                                                     a factor of 1 keeps the picture's size
//   picture_metrics png INPUT OUTPUT.png              the same picture as PNG (for peers
//                                                     that read no PPM)
//   picture_metrics score ORIGINAL DECODED            prints luma PSNR (dB), luma SSIM, the
//                                                     PSNR of the two chroma planes (dB) and
//                                                     luma MS-SSIM, and the luma PSNR in the
//                                                     band beside strong edges (ringing.h)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/image_load.h"
#include "imageio/image_write.h"
#include "ms_ssim.h"
#include "picture_measures.h"
#include "ringing.h"

namespace {

using namespace tav::measure;

int shrink(const char* input, const char* output, double target) {
  auto loaded = tav::loadImage(input);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    return 1;
  }
  const tav::Image& image = loaded->image;
  const double pixels = static_cast<double>(image.width) * image.height;
  const int factor = std::max(1, static_cast<int>(std::lround(std::sqrt(pixels / target))));
  const int w = image.width / factor, h = image.height / factor;
  FILE* file = std::fopen(output, "wb");
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", output);
    return 1;
  }
  std::fprintf(file, "P6\n%d %d\n255\n", w, h);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int r = 0; r < factor; ++r)
          for (int k = 0; k < factor; ++k) {
            const size_t i = (static_cast<size_t>(y * factor + r) * image.width + x * factor + k) *
                             image.channels;
            sum += image.pixels[i + static_cast<size_t>(std::min(c, image.channels - 1))];
          }
        row[static_cast<size_t>(x) * 3 + c] =
            static_cast<uint8_t>((sum + factor * factor / 2) / (factor * factor));
      }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  std::fclose(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "shrink" && (argc == 4 || argc == 5))
    return shrink(argv[2], argv[3], argc == 5 ? std::atof(argv[4]) : 250000.0);
  if (command == "png" && argc == 4) {
    auto loaded = tav::loadImage(argv[2]);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
      return 1;
    }
    const tav::Image& image = loaded->image;
    return tav::writeImage(std::string(argv[3]), image.pixels.data(), image.width, image.height,
                           image.channels, image.channels == 4)
               ? 0
               : 1;
  }
  if (command == "score" && argc == 4) {
    auto a = tav::loadImage(argv[2]);
    auto b = tav::loadImage(argv[3]);
    if (!a || !b) {
      std::fprintf(stderr, "%s\n", (!a ? a : b).error().message.c_str());
      return 1;
    }
    if (a->image.width != b->image.width || a->image.height != b->image.height) {
      std::fprintf(stderr, "the pictures differ in size\n");
      return 1;
    }
    const std::vector<double> la = lumaOf(a->image), lb = lumaOf(b->image);
    std::printf("%.4f %.6f %.4f %.4f %.6f %.4f\n", psnr(la, lb),
                ssim(la, lb, a->image.width, a->image.height),
                psnr(chromaOf(a->image, false), chromaOf(b->image, false)),
                psnr(chromaOf(a->image, true), chromaOf(b->image, true)),
                msSsim(la, lb, a->image.width, a->image.height),
                ringingPsnr(la, lb, a->image.width, a->image.height));
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s shrink INPUT OUTPUT.ppm [PIXELS] | png INPUT OUTPUT.png | score ORIGINAL "
               "DECODED\n",
               argv[0]);
  return 1;
}
