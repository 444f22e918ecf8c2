// SPDX-License-Identifier: Apache-2.0
// Pictures and measures for bench/compare: generated pictures and conversions to PPM, and the
// luma PSNR and SSIM of a decoded picture against its original.
//   bench_picture generate WIDTH HEIGHT OUTPUT.ppm
//   bench_picture ppm INPUT OUTPUT.ppm          (any picture stb_image reads; alpha dropped)
//   bench_picture metrics ORIGINAL DECODED      (prints "psnr_y ssim_y")
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/image_load.h"
#include "imageio/test_picture.h"
#include "picture_measures.h"

namespace {

using namespace tav::measure;

tav::Image load(const char* path) {
  auto loaded = tav::loadImage(path);
  if (!loaded) {
    std::fprintf(stderr, "%s: %s\n", path, loaded.error().message.c_str());
    std::exit(1);
  }
  return std::move(loaded->image);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "generate" && argc == 5) {
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
      std::fprintf(stderr, "%s: width and height must be 1..16384\n", argv[0]);
      return 1;
    }
    return writePpm(argv[4], tav::makeTestPicture(width, height, false)) ? 0 : 1;
  }
  if (command == "ppm" && argc == 4) return writePpm(argv[3], load(argv[2])) ? 0 : 1;
  if (command == "metrics" && argc == 4) {
    const tav::Image a = load(argv[2]);
    const tav::Image b = load(argv[3]);
    if (a.width != b.width || a.height != b.height) {
      std::fprintf(stderr, "%s: the pictures differ in size\n", argv[0]);
      return 1;
    }
    const std::vector<double> la = lumaOf(a), lb = lumaOf(b);
    std::printf("%.4f %.6f\n", psnr(la, lb), ssim(la, lb, a.width, a.height));
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s generate WIDTH HEIGHT OUT.ppm | ppm IN OUT.ppm | metrics ORIG DECODED\n",
               argv[0]);
  return 1;
}
