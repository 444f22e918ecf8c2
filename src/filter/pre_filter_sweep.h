// SPDX-License-Identifier: Apache-2.0
// The ways the pre-filter's second pass can run, exposed so tests can hold them side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/pre_filter.h"

namespace tav {

enum class PreFilterSweep {
  kSequential,  // the plain in-place sweep that defines the result
  kWavefront,   // bands of four rows on all threads, each trailing the band above; same bytes
  kLanes,       // bands of sixteen rows in vector lanes (AVX-512 where there is, else AVX2),
                // on all threads; same bytes
  kLanesAvx2,   // kLanes on AVX2 even where AVX-512 is available
};

// kSequential when the environment sets TAV_FORCE_SCALAR (to anything but "" or "0"), else
// kLanes where the processor has AVX2, else kWavefront.
PreFilterSweep defaultPreFilterSweep();

// preFilter with the second pass run the given way.
// kLanes and kLanesAvx2 run as kWavefront where the processor or the parameters do not allow them.
void preFilterWithSweep(const PreFilterParams& params, uint8_t* image, PreFilterSweep sweep);

// The fast first pass's summary of n Sobel gradient pairs (|g| <= 1020): |gx| + |gy| in the low
// 11 bits, the direction index of the pseudo-angle in the 3 bits above.
void packGradientsFast(const int16_t* gx, const int16_t* gy, size_t n, uint16_t* out);

}  // namespace tav
