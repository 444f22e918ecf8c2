// SPDX-License-Identifier: Apache-2.0
// Where a plane's samples live: a separate plane (linear edge rule) or one channel of the
// interleaved image, or a plane standing in for one (clipped edge rule).
#pragma once

#include <cstdint>

#include "format/block_access.h"

namespace tav {

struct SampleView {
  uint8_t* samples = nullptr;
  int width = 0;
  int height = 0;
  int channels = 1;  // bytes per pixel under the clipped rule
  int channel = 0;
  bool clipped = false;

  static SampleView plane(uint8_t* plane, int width, int height) {
    return {plane, width, height, 1, 0, false};
  }
  static SampleView channelOf(uint8_t* image, int width, int height, int channels,
                              int channel) {
    return {image, width, height, channels, channel, true};
  }
  // A plane of its own under the clipped rule: one channel of an interleaved image, apart.
  static SampleView clippedPlane(uint8_t* plane, int width, int height) {
    return {plane, width, height, 1, 0, true};
  }

  void gather(int x, int y, int size, int32_t* block) const {
    if (clipped)
      gatherChannelBlock(samples, width, height, channels, x, y, size, channel, block);
    else
      gatherPlaneBlock(samples, width, height, x, y, size, block);
  }
  void store(int x, int y, int size, const int32_t* reconstruction) const {
    if (clipped)
      storeChannelBlock(samples, width, height, channels, x, y, size, channel, reconstruction);
    else
      storePlaneBlock(samples, width, height, x, y, size, reconstruction);
  }
};

}  // namespace tav
