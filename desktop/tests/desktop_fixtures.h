// SPDX-License-Identifier: Apache-2.0
// What the desktop tests share: small pictures coded through the C interface, the program's
// own decode of them (`tav d` to BMP) as the pixels every reader must give, and a BMP reader.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "tav/tav.h"
#include "test_support.h"

namespace tav::desktop {

struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;  // rows packed, top to bottom
};

// Flat bands, gradients and a little noise: blocks of every size and both kinds of chroma.
inline Picture syntheticPicture(int width, int height, int channels, uint32_t seed) {
  Picture picture{width, height, channels, {}};
  picture.pixels.resize(static_cast<size_t>(width) * height * channels);
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 28);
      uint8_t* pixel = &picture.pixels[(static_cast<size_t>(y) * width + x) * channels];
      pixel[0] = static_cast<uint8_t>((x * 255) / (width > 1 ? width - 1 : 1));
      pixel[1] = static_cast<uint8_t>((y * 255) / (height > 1 ? height - 1 : 1) ^ noise);
      pixel[2] = static_cast<uint8_t>(((x / 9 + y / 7) % 2) * 200 + noise);
      if (channels == 4) pixel[3] = static_cast<uint8_t>(255 - (x + y) % 256);
    }
  }
  return picture;
}

inline std::vector<uint8_t> encodePicture(const Picture& picture, int subsampling,
                                          int quality = 200) {
  tav_encode_options options;
  tav_encode_options_init(&options);
  options.subsampling = subsampling;
  options.quality = quality;
  uint8_t* file = nullptr;
  size_t size = 0;
  if (tav_encode(picture.pixels.data(), picture.width, picture.height, picture.channels,
                 static_cast<size_t>(picture.width) * picture.channels, &options, &file, &size,
                 nullptr) != TAV_OK) {
    return {};
  }
  std::vector<uint8_t> bytes(file, file + size);
  tav_free(file);
  return bytes;
}

// A 24-bit (bottom-up, rows padded to 4 bytes, BGR) or 32-bit (BGRA) BMP as `tav d` writes it.
inline Picture readBmp(const std::string& path) {
  const std::vector<uint8_t> file = tav::testing::readBytes(path);
  Picture picture;
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return picture;
  auto u32 = [&](size_t at) {
    return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
           uint32_t{file[at + 3]} << 24;
  };
  const uint32_t offset = u32(10);
  const int width = static_cast<int>(u32(18));
  const int height = static_cast<int>(u32(22));
  const int bits = file[28];
  const int channels = bits / 8;
  const size_t rowBytes = (static_cast<size_t>(width) * channels + 3) / 4 * 4;
  if ((channels != 3 && channels != 4) || offset + rowBytes * height > file.size()) return picture;
  picture = Picture{width, height, channels, {}};
  picture.pixels.resize(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = &file[offset + rowBytes * (height - 1 - y)];
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = &picture.pixels[(static_cast<size_t>(y) * width + x) * channels];
      pixel[0] = row[x * channels + 2];
      pixel[1] = row[x * channels + 1];
      pixel[2] = row[x * channels + 0];
      if (channels == 4) pixel[3] = row[x * channels + 3];
    }
  }
  return picture;
}

// The picture `tav d` makes of the file at `tavPath`; empty when it refuses it.
inline Picture programDecode(const std::string& tavPath, const std::string& bmpPath) {
  const tav::test::ProcessResult run = tav::test::runProcess(TAV_BINARY, {"d", tavPath, bmpPath});
  if (run.exitStatus != 0) return {};
  return readBmp(bmpPath);
}

// A picture of the case table: its size, channels and chroma.
struct PictureCase {
  const char* name;
  int width;
  int height;
  int channels;
  int subsampling;
};

inline void PrintTo(const PictureCase& shape, std::ostream* out) {
  *out << shape.name << " " << shape.width << "x" << shape.height << "x" << shape.channels
       << (shape.subsampling != 0 ? " 4:2:0" : " 4:4:4");
}

inline const std::vector<PictureCase>& pictureCases() {
  static const std::vector<PictureCase> cases = {
      {"OnePixel", 1, 1, 3, 0},          {"OnePixelAlpha", 1, 1, 4, 0},
      {"OddSizes", 67, 45, 3, 0},        {"OddSizes420", 67, 45, 3, 1},
      {"AlphaOdd420", 131, 9, 4, 1},     {"Alpha444", 80, 70, 4, 0},
      {"TallThin", 3, 130, 3, 1},        {"BeyondASuperblock", 200, 150, 3, 0},
  };
  return cases;
}

}  // namespace tav::desktop
