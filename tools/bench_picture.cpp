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

namespace {

bool writePpm(const std::string& path, const tav::Image& image) {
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

// BT.601 luma in double precision, the usual weights.
std::vector<double> lumaOf(const tav::Image& image) {
  std::vector<double> luma(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < luma.size(); ++i) {
    const uint8_t* p = &image.pixels[i * image.channels];
    luma[i] = image.channels < 3 ? p[0] : 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  }
  return luma;
}

// Mean SSIM over 8x8 windows placed every 4 samples, with the usual constants for 8 bits.
double ssim(const std::vector<double>& a, const std::vector<double>& b, int width, int height) {
  constexpr double c1 = (0.01 * 255) * (0.01 * 255);
  constexpr double c2 = (0.03 * 255) * (0.03 * 255);
  double total = 0;
  long windows = 0;
  for (int y = 0; y + 8 <= height; y += 4) {
    for (int x = 0; x + 8 <= width; x += 4) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          const size_t i = static_cast<size_t>(y + r) * width + x + c;
          sa += a[i];
          sb += b[i];
          saa += a[i] * a[i];
          sbb += b[i] * b[i];
          sab += a[i] * b[i];
        }
      const double ma = sa / 64, mb = sb / 64;
      const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
      total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++windows;
    }
  }
  return windows == 0 ? 1.0 : total / static_cast<double>(windows);
}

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
    double sse = 0;
    for (size_t i = 0; i < la.size(); ++i) sse += (la[i] - lb[i]) * (la[i] - lb[i]);
    const double psnr =
        sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(la.size()) / sse);
    std::printf("%.4f %.6f\n", psnr, ssim(la, lb, a.width, a.height));
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s generate WIDTH HEIGHT OUT.ppm | ppm IN OUT.ppm | metrics ORIG DECODED\n",
               argv[0]);
  return 1;
}
