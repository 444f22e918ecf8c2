// SPDX-License-Identifier: Apache-2.0
// Encoder pre-filter for 4:4:4 pictures: edge-aware luma smoothing, mild chroma pull.
#pragma once

#include <array>
#include <cstdint>

namespace tav {

struct PreFilterParams {
  float rangeSigma = 20.0f;
  int lowGradient = 35;
  int highGradient = 80;
  int alongWeight = 2;
  int shiftBase = 7;
  float keepFlat = 0.95f;
  float keepEdge = 0.05f;
  float strength = 0.8f;
  int width = 0;
  int height = 0;
  int channels = 3;
  int lumaChannel = 2;
  int chromaChannelA = 1;  // U
  int chromaChannelB = 0;  // V
  std::array<float, 256> rangeTable{};
  std::array<float, 9> spatialKernel{};
  int workers = 0;  // the call's thread count (0 = the runtime's); the result is the same
};

// The values the compression driver uses, with the tables filled.
PreFilterParams makePreFilterParams(int width, int height, int channels);

// Filters the interleaved image in place; alpha bytes are not touched.
void preFilter(const PreFilterParams& params, uint8_t* image);

}  // namespace tav
