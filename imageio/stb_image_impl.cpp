// SPDX-License-Identifier: Apache-2.0
// The one translation unit that compiles stb_image, with our dimension cap.
#include "imageio/large_pages.h"
#include "common/limits.h"

// stb_image refuses a side beyond this before it allocates; our pixel cap is checked
// by the loader before stb_image is asked to decode.
#define STBI_MAX_DIMENSIONS (static_cast<int>(::tav::kMaxDimension))
// Decoded pictures are picture-sized buffers, first touched as they are filled.
#define STBI_MALLOC(bytes) ::tav::allocateAdvised(bytes)
#define STBI_REALLOC(data, bytes) ::tav::reallocateAdvised(data, bytes)
#define STBI_FREE(data) std::free(data)
#define STB_IMAGE_IMPLEMENTATION

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop

