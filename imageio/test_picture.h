// SPDX-License-Identifier: Apache-2.0
// A deterministic generated picture for the demo, the tests and the benchmarks.
#pragma once

#include <cstdint>

#include "imageio/image.h"

namespace tav {

// Gradients, hard edges, texture and fine detail, different for every seed; with alpha
// the fourth channel holds a soft translucent shape (and is never opaque everywhere).
Image makeTestPicture(int width, int height, bool alpha, uint32_t seed = 1);

}  // namespace tav
