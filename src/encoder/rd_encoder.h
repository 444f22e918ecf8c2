// SPDX-License-Identifier: Apache-2.0
// The searching encoder (effort 1 and up): block sizes, repeats and levels chosen by
// rate-distortion cost, written in the same syntax as the standard encoder.
#pragma once

#include <vector>

#include "common/status.h"
#include "encoder/encode_image.h"
#include "tav/tav.hpp"

namespace tav {

// kMaxEffort, the highest effort, is part of the public interface (tav.h).

// One block as written: coding index of the plane (0 first), top-left sample, size, mode.
struct PlacedBlock {
  int plane = 0;
  int x = 0;
  int y = 0;
  int size = 8;
  int mode = 0;
};

// The Lagrange multiplier of a quality, in squared sample error per bit. It follows the
// square of the finest luma quantiser step, so -q keeps its meaning at every effort.
double searchLambda(int quality);

// settings.effort is 1..kMaxEffort (larger values act as kMaxEffort). The picture has
// passed encodePicture's checks. `placed`, when given, receives every block written.
// `reusable`, when given, is the picture's buffer given up by the caller: the last pass codes
// in it rather than beside it.
Result<EncodedPicture> encodePictureSearched(const Image& image, const EncodeSettings& settings,
                                             std::vector<PlacedBlock>* placed = nullptr,
                                             std::vector<uint8_t>* reusable = nullptr);

}  // namespace tav
