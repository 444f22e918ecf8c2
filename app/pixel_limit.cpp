// SPDX-License-Identifier: Apache-2.0
// TAV_MAX_PIXELS, read by the programs only: the library takes its limit from its options.
#include "app/pixel_limit.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tav {

Result<uint64_t> pixelLimitFromEnvironment() {
  const char* text = std::getenv("TAV_MAX_PIXELS");
  if (text == nullptr || text[0] == '\0') return uint64_t{0};
  uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      // The value is shown as it is, but without control bytes.
      std::string shown;
      for (const char* s = text; *s != '\0' && shown.size() < 64; ++s)
        shown.push_back(static_cast<unsigned char>(*s) >= 0x20 && *s != 0x7F ? *s : '?');
      return Error{ErrorKind::kInvalidArgument,
                   "Error: TAV_MAX_PIXELS must be a whole number of pixels, not \"" + shown + "\""};
    }
    // Saturates: every number beyond the format's limit means that limit.
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(*c - '0'), kMaxPixels + 1);
  }
  return value == 0 || value > kMaxPixels ? kMaxPixels : value;
}

}  // namespace tav
