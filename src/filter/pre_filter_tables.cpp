// SPDX-License-Identifier: Apache-2.0
// The pre-filter's constants and tables, worked out once per picture.
#include "filter/pre_filter_tables.h"

#include <cmath>

namespace tav::prefilter {

// Turns the parameters into the sweep's constants, then into lookup tables indexed by level
// difference, window contrast and gradient magnitude. The constants come first, since both fill
// functions read them.
SweepConstants makeSweepConstants(const PreFilterParams& p) {
  const float s = p.strength;
  const float e = 0.2f * s;
  SweepConstants k{};
  k.rangeScale = 1.0f - 0.3f * s;
  k.contrastScale = 0.1f * s;
  k.highGradient = float(p.highGradient);
  k.gradientSpan = float(p.highGradient - p.lowGradient);
  k.alongUnit = int(float(p.alongWeight) * (1.0f - 0.4f * s));
  // The mask keeps the count within 0 .. 31, the shifts a 32-bit int allows.
  k.differenceShift = (int(2.0f * s) + p.shiftBase) & 31;
  k.chromaBoxShare = 0.04f * e;
  k.chromaKeep = 1.0f - e;
  return k;
}

void fillBilateralTables(const PreFilterParams& p, const SweepConstants& k, BilateralTables& t) {
  for (size_t i = 0; i < 9; ++i) {
    for (int d = 0; d < 256; ++d) {
      // Entry 4 is the window's centre, which differs from itself by 0. Elsewhere, a rangeScale of
      // 0.7 takes d = 101 to index 70.
      const int index = i == 4 ? 0 : std::min(int(k.rangeScale * float(d)), 255);
      t.weights[i][size_t(d)] = p.rangeTable[size_t(index)] * p.spatialKernel[i];
    }
  }
  for (int c = 0; c < 256; ++c) t.contrast[size_t(c)] = std::exp(k.contrastScale * float(-c));
}

void fillMagnitudeTables(const PreFilterParams& p, const SweepConstants& k, MagnitudeTables& t) {
  for (int b = 0; b < kMagnitudeCount; ++b) {
    const float a = std::min(float(b) / k.highGradient, 1.0f);
    const float keep = (1.0f - a) * p.keepFlat + a * p.keepEdge;
    // Leaves 0 .. 1 outside the mixed branch, where filteredLumaPacked never reads it. Limits of
    // 20 and 60 give 0.25 at b = 30.
    const float mix = float(b - p.lowGradient) / k.gradientSpan;
    t.keep[size_t(b)] = keep;
    t.restOf[size_t(b)] = 1.0f - keep;
    t.mix[size_t(b)] = mix;
    t.mixRest[size_t(b)] = 1.0f - mix;
  }
}

}  // namespace tav::prefilter
