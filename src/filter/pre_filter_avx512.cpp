// SPDX-License-Identifier: Apache-2.0
// The pre-filter's AVX-512 code: the lane kernel with a whole band in one vector.
#include <cstddef>
#include <cstdint>

#include "filter/pre_filter_lanes.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace tav::prefilter {

// GCC 12's AVX-512 intrinsics start from an undefined register that its flow analysis then
// reports as maybe uninitialised; every lane of every result here is defined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// laneSteps with all sixteen lanes of a band in one AVX-512 vector: the same operations, in
// half the instructions and without the register spills of two AVX2 vectors.
[[gnu::target("avx512f")]] inline __m512i loadLanes16(const uint8_t* at) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

[[gnu::target("avx512f")]] inline void storeLanes16(uint8_t* at, __m512i bytesIn32) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm512_cvtepi32_epi8(bytesIn32));
}

[[gnu::target("avx512f")]] inline __m512i clampLanes16(__m512i v) {
  return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

// -1, 0 or 1 as d is negative, zero or positive.
[[gnu::target("avx512f")]] inline __m512i signOf(__m512i d) {
  return _mm512_min_epi32(_mm512_max_epi32(d, _mm512_set1_epi32(-1)), _mm512_set1_epi32(1));
}

template <bool kUnitWeights>
[[gnu::target("avx512f")]] void laneStepsAvx512(const LaneKernel& kern, LaneBuffers& buf,
                                                LaneChromaState& state, int width, int count,
                                                int sBegin, int sEnd) {
  static_assert(kLaneRows == 16, "one vector holds the band");
  const BilateralTables& t = *kern.tables;
  const __m512i row = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i laneLag = _mm512_mullo_epi32(row, _mm512_set1_epi32(kRowLag));
  const __mmask16 rowValid = _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(count), row);
  const __m512i minX = _mm512_set1_epi32(1);          // x > 1
  const __m512i maxX = _mm512_set1_epi32(width - 2);  // x < width - 2
  const __m512i zero = _mm512_setzero_si512();
  const __m512i magnitudeMask = _mm512_set1_epi32(kMagnitudeCount - 1);
  const __m512i lowGradient = _mm512_set1_epi32(kern.lowGradient);
  const __m512i highGradient = _mm512_set1_epi32(kern.highGradientInt);
  const __m512i alongUnit = _mm512_set1_epi32(kern.alongUnit);
  const __m128i shift = _mm_cvtsi32_si128(kern.differenceShift);
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512 centreWeight = _mm512_set1_ps(t.weights[4][0]);
  const __m512 weightFloor = _mm512_set1_ps(0.000001f);
  const __m512 chromaShare = _mm512_set1_ps(kern.chromaBoxShare);
  const __m512 chromaKeep = _mm512_set1_ps(kern.chromaKeep);

  __m512i box[2];
  __m512i columns[2][5];
  for (int c = 0; c < 2; ++c) {
    box[c] = _mm512_loadu_si512(state.box[c]);
    for (int i = 0; i < 5; ++i) columns[c][i] = _mm512_loadu_si512(state.columns[c][i]);
  }
  uint8_t* const chroma[2] = {buf.chromaA.data(), buf.chromaB.data()};

  for (int s = sBegin; s < sEnd; ++s) {
    const int k = s + kLanePad;
    const int slot = ((s % 5) + 5) % 5;
    const int ownSlot = (slot + 3) % 5;  // the column taken in two steps ago is this one
    const __m512i xs = _mm512_sub_epi32(_mm512_set1_epi32(s), laneLag);
    const __mmask16 valid =
        rowValid & _mm512_cmpgt_epi32_mask(xs, minX) & _mm512_cmpgt_epi32_mask(maxX, xs);

    // Chroma: take in column x + 2 of rows j - 2 .. j + 2, drop column x - 3.
    for (int c = 0; c < 2; ++c) {
      const uint8_t* in = chroma[c] + size_t(k + 2) * kLaneSlots;
      __m512i sum = loadLanes16(in - 2 * kRowLag * kLaneSlots);
      sum = _mm512_add_epi32(sum, loadLanes16(in - kRowLag * kLaneSlots + 1));
      sum = _mm512_add_epi32(sum, loadLanes16(in + 2));
      sum = _mm512_add_epi32(sum, loadLanes16(in + kRowLag * kLaneSlots + 3));
      sum = _mm512_add_epi32(sum, loadLanes16(in + 2 * kRowLag * kLaneSlots + 4));
      box[c] = _mm512_add_epi32(box[c], _mm512_sub_epi32(sum, columns[c][slot]));
      columns[c][slot] = sum;
    }

    // Luma: the 3x3 window, z[3] the sample just written left of each lane's.
    uint8_t* const centre = buf.luma.data() + size_t(k) * kLaneSlots + 2;
    __m512i z[9];
    for (int i = 0; i < 9; ++i) {
      const int dx = i % 3 - 1;
      const int dy = i / 3 - 1;
      z[i] = loadLanes16(centre + (dx + kRowLag * dy) * kLaneSlots + dy);
    }
    const __m512i v = z[4];
    __m512i mn = z[0];
    __m512i mx = z[0];
    for (int i = 1; i < 9; ++i) {
      mn = _mm512_min_epi32(mn, z[i]);
      mx = _mm512_max_epi32(mx, z[i]);
    }
    const __m512 q = _mm512_i32gather_ps(_mm512_sub_epi32(mx, mn), t.contrast.data(), 4);
    __m512 weightSum = _mm512_setzero_ps();
    __m512 sampleSum = _mm512_setzero_ps();
    for (int i = 0; i < 9; ++i) {
      const __m512 tableWeight =
          i == 4 ? centreWeight
                 : _mm512_i32gather_ps(_mm512_abs_epi32(_mm512_sub_epi32(z[i], v)),
                                       t.weights[size_t(i)].data(), 4);
      const __m512 weight = _mm512_mul_ps(tableWeight, q);
      weightSum = _mm512_add_ps(weightSum, weight);
      sampleSum = _mm512_add_ps(sampleSum, _mm512_mul_ps(weight, _mm512_cvtepi32_ps(z[i])));
    }
    const __m512 mean = _mm512_add_ps(_mm512_div_ps(sampleSum, weightSum), half);
    const __m512i smooth =
        _mm512_mask_blend_epi32(_mm512_cmp_ps_mask(weightSum, weightFloor, _CMP_GT_OQ), v,
                                clampLanes16(_mm512_cvttps_epi32(mean)));

    // The gradient's magnitude and direction from the first pass.
    const __m512i packed = _mm512_cvtepu16_epi32(_mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(buf.gradients.data() + size_t(k) * kLaneRows)));
    const __m512i b = _mm512_and_si512(packed, magnitudeMask);
    const __m512i line =
        _mm512_and_si512(_mm512_srli_epi32(packed, kMagnitudeBits), _mm512_set1_epi32(3));
    const __mmask16 onLine1 = _mm512_cmpeq_epi32_mask(line, _mm512_set1_epi32(1));
    const __mmask16 onLine2 = _mm512_cmpeq_epi32_mask(line, _mm512_set1_epi32(2));
    const __mmask16 onLine3 = _mm512_cmpeq_epi32_mask(line, _mm512_set1_epi32(3));
    constexpr int kSteps[4] = {1, -1, 2, -2};
    __m512i diff[4];
    for (int n = 0; n < 4; ++n) {
      __m512i neighbour = loadLanes16(centre + kSteps[n] * kern.directionOffset[0]);
      neighbour = _mm512_mask_blend_epi32(
          onLine1, neighbour, loadLanes16(centre + kSteps[n] * kern.directionOffset[1]));
      neighbour = _mm512_mask_blend_epi32(
          onLine2, neighbour, loadLanes16(centre + kSteps[n] * kern.directionOffset[2]));
      neighbour = _mm512_mask_blend_epi32(
          onLine3, neighbour, loadLanes16(centre + kSteps[n] * kern.directionOffset[3]));
      diff[n] = _mm512_sub_epi32(neighbour, v);
    }
    const __m512i ones = _mm512_set1_epi32(1);
    __m512i directional;
    if constexpr (kUnitWeights) {
      const __m512i near = _mm512_add_epi32(signOf(diff[0]), signOf(diff[1]));
      const __m512i far = _mm512_add_epi32(signOf(diff[2]), signOf(diff[3]));
      const __m512i halfSum = _mm512_add_epi32(_mm512_add_epi32(near, near), far);  // S / 2
      const __mmask16 up = _mm512_cmpgt_epi32_mask(halfSum, _mm512_set1_epi32(2));
      directional = _mm512_min_epi32(_mm512_mask_add_epi32(v, up, v, ones), _mm512_set1_epi32(255));
    } else {
      __m512i along = zero;
      __m512i alongCount = zero;
      for (int n = 0; n < 4; ++n) {
        const __m512i weight =
            _mm512_sub_epi32(alongUnit, _mm512_sra_epi32(_mm512_abs_epi32(diff[n]), shift));
        const __mmask16 counts = _mm512_cmpgt_epi32_mask(weight, zero);
        const int factor = n < 2 ? 4 : 2;
        const __m512i term = _mm512_mullo_epi32(
            _mm512_mullo_epi32(weight, _mm512_set1_epi32(factor)), signOf(diff[n]));
        along = _mm512_mask_add_epi32(along, counts, along, term);
        alongCount =
            _mm512_mask_add_epi32(alongCount, counts, alongCount, _mm512_set1_epi32(factor));
      }
      const __mmask16 hasCount = _mm512_cmpgt_epi32_mask(alongCount, zero);
      const __m512i numerator = _mm512_add_epi32(along, _mm512_srli_epi32(alongCount, 1));
      const __m512i divisor = _mm512_max_epi32(alongCount, ones);
      const __m512i quotient = _mm512_cvttps_epi32(
          _mm512_div_ps(_mm512_cvtepi32_ps(numerator), _mm512_cvtepi32_ps(divisor)));
      directional =
          _mm512_mask_blend_epi32(hasCount, v, clampLanes16(_mm512_add_epi32(v, quotient)));
    }

    // The blend of fillMagnitudeTables and filteredLumaPacked, operation for operation.
    const __m512 bf = _mm512_cvtepi32_ps(b);
    const __m512 a = _mm512_min_ps(_mm512_div_ps(bf, _mm512_set1_ps(kern.highGradient)), one);
    const __m512 keep =
        _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(one, a), _mm512_set1_ps(kern.keepFlat)),
                      _mm512_mul_ps(a, _mm512_set1_ps(kern.keepEdge)));
    const __m512 restOf = _mm512_sub_ps(one, keep);
    const __m512 mix = _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(b, lowGradient)),
                                     _mm512_set1_ps(kern.gradientSpan));
    const __m512 mixRest = _mm512_sub_ps(one, mix);
    const __m512i mixed = _mm512_cvttps_epi32(
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(mixRest, _mm512_cvtepi32_ps(smooth)), half),
                      _mm512_mul_ps(mix, _mm512_cvtepi32_ps(directional))));
    const __mmask16 isFlat = _mm512_cmpgt_epi32_mask(lowGradient, b);
    const __mmask16 isMixed = _mm512_cmpgt_epi32_mask(highGradient, b);
    const __m512i chosen = _mm512_mask_blend_epi32(
        isFlat, _mm512_mask_blend_epi32(isMixed, directional, mixed), smooth);
    const __m512 blended =
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(restOf, _mm512_cvtepi32_ps(chosen)),
                                    _mm512_mul_ps(keep, _mm512_cvtepi32_ps(v))),
                      half);
    const __m512i luma =
        _mm512_mask_blend_epi32(valid, v, clampLanes16(_mm512_cvttps_epi32(blended)));

    // Chroma blends; the box keeps each byte's new value for the columns still to come.
    for (int c = 0; c < 2; ++c) {
      uint8_t* at = chroma[c] + size_t(k) * kLaneSlots + 2;
      const __m512i old = loadLanes16(at);
      const __m512 mixedChroma = _mm512_add_ps(
          _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(box[c]), chromaShare),
                        _mm512_mul_ps(_mm512_cvtepi32_ps(old), chromaKeep)),
          half);
      const __m512i now =
          _mm512_mask_blend_epi32(valid, old, clampLanes16(_mm512_cvttps_epi32(mixedChroma)));
      const __m512i change = _mm512_sub_epi32(now, old);
      box[c] = _mm512_add_epi32(box[c], change);
      columns[c][ownSlot] = _mm512_add_epi32(columns[c][ownSlot], change);
      storeLanes16(at, now);
    }
    storeLanes16(centre, luma);
  }

  for (int c = 0; c < 2; ++c) {
    _mm512_storeu_si512(state.box[c], box[c]);
    for (int i = 0; i < 5; ++i) _mm512_storeu_si512(state.columns[c][i], columns[c][i]);
  }
}

#pragma GCC diagnostic pop

template void laneStepsAvx512<true>(const LaneKernel&, LaneBuffers&, LaneChromaState&, int, int,
                                    int, int);
template void laneStepsAvx512<false>(const LaneKernel&, LaneBuffers&, LaneChromaState&, int, int,
                                     int, int);

}  // namespace tav::prefilter

#endif
