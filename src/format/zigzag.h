// SPDX-License-Identifier: Apache-2.0
// Zigzag scan orders of 16x16, 32x32 and 64x64 blocks (8x8 blocks use raster order).
#pragma once

#include <cstdint>
#include <span>

namespace tav {

// zz[p] = raster index of scan position p; N is 16, 32 or 64.
std::span<const uint16_t> zigzagOrder(int size);

// list[p] = matrix[zz[p]].
void zigzagScan(const int32_t* matrix, int32_t* list, int size);

}  // namespace tav
