// SPDX-License-Identifier: Apache-2.0
// The pre-filter's AVX2 code: the first pass of the fast sweeps, the lane kernel on two vectors of
// eight lanes, and the gathered copy of a band into the lanes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "filter/pre_filter_gradients.h"
#include "filter/pre_filter_lanes.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace tav::prefilter {

[[gnu::target("avx2")]] void packGradientsAvx2(const int16_t* gx, const int16_t* gy, size_t n,
                                               PackedGradient* out) {
  packGradientsBody(gx, gy, n, out);
}
[[gnu::target("avx2")]] void sobelRowAvx2(const int16_t* up, const int16_t* mid,
                                          const int16_t* down, int width, int16_t* gx,
                                          int16_t* gy) {
  sobelRowBody(up, mid, down, width, gx, gy);
}

[[gnu::target("avx2")]] inline __m256i loadLanes(const uint8_t* at) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
}

[[gnu::target("avx2")]] inline void storeLanes(uint8_t* at, __m256i bytesIn32) {
  const __m256i low = _mm256_shuffle_epi8(
      bytesIn32, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4,
                                  8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m128i packed =
      _mm_unpacklo_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at), packed);
}

[[gnu::target("avx2")]] inline __m256i clampLanes(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Steps [sBegin, sEnd) of a band of `count` rows on the buffers; chroma state carried in `state`.
// Every stage runs over the groups in turn, so that their independent chains interleave.
// kUnitWeights: the driver's directional weights, U = 1 and a shift that no difference of 8-bit
// samples reaches, so that every neighbour counts with weight 1.
template <bool kUnitWeights>
[[gnu::target("avx2")]] void laneSteps(const LaneKernel& kern, LaneBuffers& buf,
                                       LaneChromaState& state, int width, int count, int sBegin,
                                       int sEnd) {
  constexpr int G = kLaneGroups;
  const BilateralTables& t = *kern.tables;
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i laneLag[G], rowValid[G];
  for (int g = 0; g < G; ++g) {
    const __m256i row = _mm256_add_epi32(laneIndex, _mm256_set1_epi32(kLanes * g));
    laneLag[g] = _mm256_mullo_epi32(row, _mm256_set1_epi32(kRowLag));
    rowValid[g] = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), row);
  }
  const __m256i minX = _mm256_set1_epi32(1);          // x > 1
  const __m256i maxX = _mm256_set1_epi32(width - 2);  // x < width - 2
  const __m256i magnitudeMask = _mm256_set1_epi32(kMagnitudeCount - 1);
  const __m256i lowGradient = _mm256_set1_epi32(kern.lowGradient);
  const __m256i highGradient = _mm256_set1_epi32(kern.highGradientInt);
  const __m256i alongUnit = _mm256_set1_epi32(kern.alongUnit);
  const __m128i shift = _mm_cvtsi32_si128(kern.differenceShift);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 centreWeight = _mm256_set1_ps(t.weights[4][0]);
  const __m256 weightFloor = _mm256_set1_ps(0.000001f);
  const __m256 chromaShare = _mm256_set1_ps(kern.chromaBoxShare);
  const __m256 chromaKeep = _mm256_set1_ps(kern.chromaKeep);

  __m256i box[2][G];
  __m256i columns[2][5][G];
  for (int c = 0; c < 2; ++c) {
    for (int g = 0; g < G; ++g) {
      box[c][g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(state.box[c] + kLanes * g));
      for (int i = 0; i < 5; ++i)
        columns[c][i][g] =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(state.columns[c][i] + kLanes * g));
    }
  }
  uint8_t* const chroma[2] = {buf.chromaA.data(), buf.chromaB.data()};

  for (int s = sBegin; s < sEnd; ++s) {
    const int k = s + kLanePad;
    const int slot = ((s % 5) + 5) % 5;
    const int ownSlot = (slot + 3) % 5;  // the column taken in two steps ago is this one
    __m256i valid[G];
    for (int g = 0; g < G; ++g) {
      const __m256i xs = _mm256_sub_epi32(_mm256_set1_epi32(s), laneLag[g]);
      valid[g] = _mm256_and_si256(rowValid[g], _mm256_and_si256(_mm256_cmpgt_epi32(xs, minX),
                                                                _mm256_cmpgt_epi32(maxX, xs)));
    }

    // Chroma: take in column x + 2 of rows j - 2 .. j + 2, drop column x - 3.
    for (int c = 0; c < 2; ++c) {
      for (int g = 0; g < G; ++g) {
        const uint8_t* in = chroma[c] + size_t(k + 2) * kLaneSlots + kLanes * g;
        __m256i sum = loadLanes(in - 2 * kRowLag * kLaneSlots);
        sum = _mm256_add_epi32(sum, loadLanes(in - kRowLag * kLaneSlots + 1));
        sum = _mm256_add_epi32(sum, loadLanes(in + 2));
        sum = _mm256_add_epi32(sum, loadLanes(in + kRowLag * kLaneSlots + 3));
        sum = _mm256_add_epi32(sum, loadLanes(in + 2 * kRowLag * kLaneSlots + 4));
        box[c][g] = _mm256_add_epi32(box[c][g], _mm256_sub_epi32(sum, columns[c][slot][g]));
        columns[c][slot][g] = sum;
      }
    }

    // Luma: the 3x3 window, z[3] the sample just written left of each lane's.
    uint8_t* const centre = buf.luma.data() + size_t(k) * kLaneSlots + 2;
    __m256i z[9][G];
    for (int i = 0; i < 9; ++i) {
      const int dx = i % 3 - 1;
      const int dy = i / 3 - 1;
      for (int g = 0; g < G; ++g)
        z[i][g] = loadLanes(centre + (dx + kRowLag * dy) * kLaneSlots + dy + kLanes * g);
    }
    __m256i smooth[G];
    {
      __m256 q[G], weightSum[G], sampleSum[G];
      for (int g = 0; g < G; ++g) {
        __m256i mn = z[0][g];
        __m256i mx = z[0][g];
        for (int i = 1; i < 9; ++i) {
          mn = _mm256_min_epi32(mn, z[i][g]);
          mx = _mm256_max_epi32(mx, z[i][g]);
        }
        q[g] = _mm256_i32gather_ps(t.contrast.data(), _mm256_sub_epi32(mx, mn), 4);
        weightSum[g] = _mm256_setzero_ps();
        sampleSum[g] = _mm256_setzero_ps();
      }
      for (int i = 0; i < 9; ++i) {
        for (int g = 0; g < G; ++g) {
          const __m256 tableWeight =
              i == 4 ? centreWeight
                     : _mm256_i32gather_ps(t.weights[size_t(i)].data(),
                                           _mm256_abs_epi32(_mm256_sub_epi32(z[i][g], z[4][g])), 4);
          const __m256 weight = _mm256_mul_ps(tableWeight, q[g]);
          weightSum[g] = _mm256_add_ps(weightSum[g], weight);
          sampleSum[g] =
              _mm256_add_ps(sampleSum[g], _mm256_mul_ps(weight, _mm256_cvtepi32_ps(z[i][g])));
        }
      }
      for (int g = 0; g < G; ++g) {
        const __m256 mean = _mm256_add_ps(_mm256_div_ps(sampleSum[g], weightSum[g]), half);
        smooth[g] = _mm256_blendv_epi8(
            z[4][g], clampLanes(_mm256_cvttps_epi32(mean)),
            _mm256_castps_si256(_mm256_cmp_ps(weightSum[g], weightFloor, _CMP_GT_OQ)));
      }
    }

    __m256i luma[G];
    for (int g = 0; g < G; ++g) {
      const __m256i v = z[4][g];
      // The gradient's magnitude and direction from the first pass.
      const __m256i packed = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
          buf.gradients.data() + size_t(k) * kLaneRows + kLanes * g)));
      const __m256i b = _mm256_and_si256(packed, magnitudeMask);

      // Directional: the neighbours at steps 1, -1 (factor 4), 2, -2 (factor 2). Directions d and
      // d + 4 reach the same four neighbours with the same factors, so the lanes' neighbours are
      // loaded for each of the four lines through the centre and picked by d & 3.
      const __m256i line =
          _mm256_and_si256(_mm256_srli_epi32(packed, kMagnitudeBits), _mm256_set1_epi32(3));
      const __m256i onLine1 = _mm256_cmpeq_epi32(line, _mm256_set1_epi32(1));
      const __m256i onLine2 = _mm256_cmpeq_epi32(line, _mm256_set1_epi32(2));
      const __m256i onLine3 = _mm256_cmpeq_epi32(line, _mm256_set1_epi32(3));
      constexpr int kSteps[4] = {1, -1, 2, -2};
      __m256i diff[4];
      for (int n = 0; n < 4; ++n) {
        const uint8_t* at = centre + kLanes * g;
        __m256i neighbour = loadLanes(at + kSteps[n] * kern.directionOffset[0]);
        neighbour = _mm256_blendv_epi8(
            neighbour, loadLanes(at + kSteps[n] * kern.directionOffset[1]), onLine1);
        neighbour = _mm256_blendv_epi8(
            neighbour, loadLanes(at + kSteps[n] * kern.directionOffset[2]), onLine2);
        neighbour = _mm256_blendv_epi8(
            neighbour, loadLanes(at + kSteps[n] * kern.directionOffset[3]), onLine3);
        diff[n] = _mm256_sub_epi32(neighbour, v);
      }
      __m256i directional;
      if constexpr (kUnitWeights) {
        // Every neighbour counts with weight 1: S = 4 (s1 + s-1) + 2 (s2 + s-2) of the signs,
        // N = 12, and (S + 6) / 12 is 1 when S >= 6 and 0 otherwise (S lies in -12 .. 12).
        const __m256i ones = _mm256_set1_epi32(1);
        const __m256i near =
            _mm256_add_epi32(_mm256_sign_epi32(ones, diff[0]), _mm256_sign_epi32(ones, diff[1]));
        const __m256i far =
            _mm256_add_epi32(_mm256_sign_epi32(ones, diff[2]), _mm256_sign_epi32(ones, diff[3]));
        const __m256i halfSum = _mm256_add_epi32(_mm256_add_epi32(near, near), far);  // S / 2
        const __m256i up = _mm256_cmpgt_epi32(halfSum, _mm256_set1_epi32(2));
        directional = _mm256_min_epi32(_mm256_sub_epi32(v, up), _mm256_set1_epi32(255));
      } else {
        __m256i along = _mm256_setzero_si256();
        __m256i alongCount = _mm256_setzero_si256();
        for (int n = 0; n < 4; ++n) {
          const __m256i weight =
              _mm256_sub_epi32(alongUnit, _mm256_sra_epi32(_mm256_abs_epi32(diff[n]), shift));
          const __m256i counts = _mm256_cmpgt_epi32(weight, _mm256_setzero_si256());
          const int factor = n < 2 ? 4 : 2;
          const __m256i term =
              _mm256_sign_epi32(_mm256_mullo_epi32(weight, _mm256_set1_epi32(factor)), diff[n]);
          along = _mm256_add_epi32(along, _mm256_and_si256(term, counts));
          alongCount =
              _mm256_add_epi32(alongCount, _mm256_and_si256(counts, _mm256_set1_epi32(factor)));
        }
        const __m256i hasCount = _mm256_cmpgt_epi32(alongCount, _mm256_setzero_si256());
        const __m256i numerator = _mm256_add_epi32(along, _mm256_srli_epi32(alongCount, 1));
        const __m256i divisor = _mm256_max_epi32(alongCount, _mm256_set1_epi32(1));
        const __m256i quotient = _mm256_cvttps_epi32(
            _mm256_div_ps(_mm256_cvtepi32_ps(numerator), _mm256_cvtepi32_ps(divisor)));
        directional = _mm256_blendv_epi8(v, clampLanes(_mm256_add_epi32(v, quotient)), hasCount);
      }

      // The blend of fillMagnitudeTables and filteredLumaPacked, operation for operation.
      const __m256 bf = _mm256_cvtepi32_ps(b);
      const __m256 a = _mm256_min_ps(_mm256_div_ps(bf, _mm256_set1_ps(kern.highGradient)), one);
      const __m256 keep =
          _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, a), _mm256_set1_ps(kern.keepFlat)),
                        _mm256_mul_ps(a, _mm256_set1_ps(kern.keepEdge)));
      const __m256 restOf = _mm256_sub_ps(one, keep);
      const __m256 mix = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(b, lowGradient)),
                                       _mm256_set1_ps(kern.gradientSpan));
      const __m256 mixRest = _mm256_sub_ps(one, mix);
      const __m256i mixed = _mm256_cvttps_epi32(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(mixRest, _mm256_cvtepi32_ps(smooth[g])), half),
                        _mm256_mul_ps(mix, _mm256_cvtepi32_ps(directional))));
      const __m256i isFlat = _mm256_cmpgt_epi32(lowGradient, b);
      const __m256i isMixed = _mm256_cmpgt_epi32(highGradient, b);
      const __m256i chosen =
          _mm256_blendv_epi8(_mm256_blendv_epi8(directional, mixed, isMixed), smooth[g], isFlat);
      const __m256 blended =
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(restOf, _mm256_cvtepi32_ps(chosen)),
                                      _mm256_mul_ps(keep, _mm256_cvtepi32_ps(v))),
                        half);
      luma[g] = _mm256_blendv_epi8(v, clampLanes(_mm256_cvttps_epi32(blended)), valid[g]);
    }

    // Chroma blends; the box keeps each byte's new value for the columns still to come.
    for (int c = 0; c < 2; ++c) {
      for (int g = 0; g < G; ++g) {
        uint8_t* at = chroma[c] + size_t(k) * kLaneSlots + 2 + kLanes * g;
        const __m256i old = loadLanes(at);
        const __m256 mixedChroma = _mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(box[c][g]), chromaShare),
                          _mm256_mul_ps(_mm256_cvtepi32_ps(old), chromaKeep)),
            half);
        const __m256i now =
            _mm256_blendv_epi8(old, clampLanes(_mm256_cvttps_epi32(mixedChroma)), valid[g]);
        const __m256i change = _mm256_sub_epi32(now, old);
        box[c][g] = _mm256_add_epi32(box[c][g], change);
        columns[c][ownSlot][g] = _mm256_add_epi32(columns[c][ownSlot][g], change);
        storeLanes(at, now);
      }
    }
    for (int g = 0; g < G; ++g) storeLanes(centre + kLanes * g, luma[g]);
  }

  for (int c = 0; c < 2; ++c) {
    for (int g = 0; g < G; ++g) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(state.box[c] + kLanes * g), box[c][g]);
      for (int i = 0; i < 5; ++i)
        _mm256_store_si256(reinterpret_cast<__m256i*>(state.columns[c][i] + kLanes * g),
                           columns[c][i][g]);
    }
  }
}

template void laneSteps<true>(const LaneKernel&, LaneBuffers&, LaneChromaState&, int, int, int,
                              int);
template void laneSteps<false>(const LaneKernel&, LaneBuffers&, LaneChromaState&, int, int, int,
                               int);

// The shuffle that moves byte c of each 32-bit lane to the first four bytes of its 128-bit half.
[[gnu::target("avx2")]] inline __m256i pickByteMask(int c) {
  const char b = char(c);
  return _mm256_setr_epi8(b, char(4 + b), char(8 + b), char(12 + b), -1, -1, -1, -1, -1, -1, -1, -1,
                          -1, -1, -1, -1, b, char(4 + b), char(8 + b), char(12 + b), -1, -1, -1, -1,
                          -1, -1, -1, -1, -1, -1, -1, -1);
}

// laneCopyIn of rows 0 .. 15 of a band for buffer columns [kBegin, kEnd), in each of which all
// sixteen samples lie in the picture: one gather per eight rows reads the four bytes at each
// sample, and shuffles take the channels apart. The four bytes stay inside the picture, as the
// band's rows end two rows above its last row, and a pixel has at most four bytes.
[[gnu::target("avx2")]] void laneCopyInGathered(const Picture& pic, LaneChannels ch,
                                                LaneBuffers& buf, int first, int kBegin, int kEnd) {
  // From row r's sample of a buffer column to row r + 1's.
  const int rowStep = (pic.width - kRowLag) * pic.channels;
  const __m256i upper =
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(rowStep));
  const __m256i lower = _mm256_add_epi32(upper, _mm256_set1_epi32(kLanes * rowStep));
  const __m256i masks[3] = {pickByteMask(ch.luma), pickByteMask(ch.chromaA),
                            pickByteMask(ch.chromaB)};
  uint8_t* const planes[3] = {buf.luma.data(), buf.chromaA.data(), buf.chromaB.data()};
  for (int k = kBegin; k < kEnd; ++k) {
    const int* base = reinterpret_cast<const int*>(pic.bytes + pic.offset(k - kLanePad, first));
    const __m256i rows[2] = {_mm256_i32gather_epi32(base, upper, 1),
                             _mm256_i32gather_epi32(base, lower, 1)};
    for (int c = 0; c < 3; ++c) {
      for (int half = 0; half < 2; ++half) {
        const __m256i picked = _mm256_shuffle_epi8(rows[half], masks[c]);
        const __m128i bytes =
            _mm_unpacklo_epi32(_mm256_castsi256_si128(picked), _mm256_extracti128_si256(picked, 1));
        _mm_storel_epi64(
            reinterpret_cast<__m128i*>(planes[c] + size_t(k) * kLaneSlots + 2 + kLanes * half),
            bytes);
      }
    }
  }
}

}  // namespace tav::prefilter

#endif
