// The two ways the pre-filter's second pass can run, exposed so tests can hold them side by side.
#pragma once

#include <cstdint>

#include "filter/pre_filter.h"

namespace tav {

enum class PreFilterSweep {
  kSequential,  // the plain in-place sweep that defines the result
  kWavefront,   // rows on all threads, each trailing the row above; same bytes
};

// kSequential when the environment sets TAV_FORCE_SCALAR (to anything but "" or "0").
PreFilterSweep defaultPreFilterSweep();

// preFilter with the second pass run the given way.
void preFilterWithSweep(const PreFilterParams& params, uint8_t* image, PreFilterSweep sweep);

}  // namespace tav
