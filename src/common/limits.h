// SPDX-License-Identifier: Apache-2.0
// Size limits that every input (pictures and codec files) is held to before allocating.
#pragma once

#include <tav/tav.hpp>

#include <cstdint>

namespace tav {

// kMaxPixels (2^28, e.g. 16384 x 16384: a four-channel picture of 1 GiB) and kMaxDimension
// (2^20, which keeps row arithmetic far from overflow) are part of the public interface.

// The pixel limit a caller asked for: 0 (unset), or anything the format cannot hold, is the
// format's own.
constexpr uint64_t effectivePixelLimit(uint64_t requested) {
  return requested == 0 || requested > kMaxPixels ? kMaxPixels : requested;
}

// True when a width x height picture is within both limits (and not empty); maxPixels as
// effectivePixelLimit reads it.
constexpr bool withinPictureLimits(uint64_t width, uint64_t height,
                                   uint64_t maxPixels = kMaxPixels) {
  return width >= 1 && height >= 1 && width <= kMaxDimension && height <= kMaxDimension &&
         width * height <= effectivePixelLimit(maxPixels);
}

}  // namespace tav
