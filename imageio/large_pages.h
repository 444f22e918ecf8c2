// SPDX-License-Identifier: Apache-2.0
// Huge-page backing for picture-sized buffers.
#pragma once

#include <cstddef>

namespace tav {

// Buffers from this size on are worth huge pages: a picture-sized buffer touched for the first
// time otherwise takes one page fault per 4 KiB, a large share of a fast encode or decode.
inline constexpr size_t kLargePageThreshold = size_t(1) << 21;

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages.
// Only a hint: it changes no byte, and where transparent huge pages are off it does nothing.
void adviseLargePages(void* data, size_t bytes);

// malloc and realloc that give large blocks the hint before their first touch. allocateAdvised
// also places them on whole huge pages (aligned, the size rounded up); free releases them.
void* allocateAdvised(size_t bytes);
void* reallocateAdvised(void* data, size_t bytes);

}  // namespace tav
