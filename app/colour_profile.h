// SPDX-License-Identifier: Apache-2.0
// A picture's colours brought from its ICC profile to sRGB, the colours the codec stores.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imageio/image.h"

namespace tav {

struct ProfileConversion {
  enum class Outcome {
    kConverted,  // the colours were converted
    kAlreadySrgb,  // the profile gives every colour within one step of itself: left alone
    kNotUsed,    // the profile cannot be used: the colours are left as they are
  };
  Outcome outcome = Outcome::kNotUsed;
  std::string description;  // the profile's own name for itself, printable, maybe empty
  std::string problem;      // kNotUsed: why
};

// Converts RGB or RGBA pixels (alpha untouched) from the profile to sRGB with LittleCMS, with
// the rendering intent the profile names. A grey picture (its three channels equal) takes a
// grey profile as well as an RGB one.
ProfileConversion convertToSrgb(Image& image, std::span<const uint8_t> profile, bool grey);

}  // namespace tav
