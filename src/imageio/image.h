// An interleaved 8-bit picture: rows top to bottom, channels bytes per pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 or 4 (byte 0 red, 1 green, 2 blue, 3 alpha as loaded)
  std::vector<uint8_t> pixels;
};

}  // namespace tav
