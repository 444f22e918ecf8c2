// Size limits that every input (pictures and codec files) is held to before allocating.
#pragma once

#include <cstdint>

namespace tav {

// 2^28 pixels (16384 x 16384): a four-channel picture of this size takes 1 GiB.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 28;
// No side may exceed this, so that row arithmetic stays far from overflow.
inline constexpr uint32_t kMaxDimension = uint32_t{1} << 20;

// True when a width x height picture is within both limits (and not empty).
constexpr bool withinPictureLimits(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxDimension && height <= kMaxDimension &&
         width * height <= kMaxPixels;
}

}  // namespace tav
