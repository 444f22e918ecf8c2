// SPDX-License-Identifier: Apache-2.0
// The programs' limit on pixels, which a server that takes pictures from strangers sets low.
#pragma once

#include <cstdint>

#include <tav/tav.hpp>

namespace tav {

// TAV_MAX_PIXELS: a whole number of pixels; unset, empty or 0 is the format's limit, and so
// is any number above it. Anything else is refused with a line naming the variable.
Result<uint64_t> pixelLimitFromEnvironment();

}  // namespace tav
