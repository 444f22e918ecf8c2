// SPDX-License-Identifier: Apache-2.0
// The benchmark tools' scores (the library's measures: BT.601 luma and chroma, PSNR, SSIM)
// and PPM output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/picture_measures.h"
#include "imageio/image.h"

namespace tav::measure {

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
