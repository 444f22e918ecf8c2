// SPDX-License-Identifier: Apache-2.0
// The pre-filter's AVX2 code: the first pass of the fast sweeps, the lane kernel on two vectors of
// eight lanes, and the gathered copy of a band into the lanes' buffers.
#include <cstddef>
#include <cstdint>

#include "filter/pre_filter_gradients.h"
#include "filter/pre_filter_lanes.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define TAV_LANE_TARGET "avx2"
#include "filter/pre_filter_lane_kernel.h"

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

namespace {

// Eight lanes of 32 bits in one AVX2 vector; a band fills two.
struct Avx2Lanes {
#define TAV_AVX2_LANES [[gnu::always_inline, gnu::target("avx2")]] static
  static constexpr int kWidth = 8;
  using Ints = __m256i;
  using Floats = __m256;
  using Mask = __m256i;  // every bit of a lane set or clear

  TAV_AVX2_LANES Ints splat(int v) { return _mm256_set1_epi32(v); }
  TAV_AVX2_LANES Floats splat(float v) { return _mm256_set1_ps(v); }
  TAV_AVX2_LANES Ints lanes() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

  TAV_AVX2_LANES Ints add(Ints a, Ints b) { return _mm256_add_epi32(a, b); }
  TAV_AVX2_LANES Ints sub(Ints a, Ints b) { return _mm256_sub_epi32(a, b); }
  TAV_AVX2_LANES Ints mullo(Ints a, Ints b) { return _mm256_mullo_epi32(a, b); }
  TAV_AVX2_LANES Ints min(Ints a, Ints b) { return _mm256_min_epi32(a, b); }
  TAV_AVX2_LANES Ints max(Ints a, Ints b) { return _mm256_max_epi32(a, b); }
  TAV_AVX2_LANES Ints abs(Ints a) { return _mm256_abs_epi32(a); }
  TAV_AVX2_LANES Ints bitAnd(Ints a, Ints b) { return _mm256_and_si256(a, b); }
  TAV_AVX2_LANES __m128i shiftCount(int n) { return _mm_cvtsi32_si128(n); }
  TAV_AVX2_LANES Ints shiftRight(Ints a, __m128i count) { return _mm256_sra_epi32(a, count); }
  template <int kBits>
  TAV_AVX2_LANES Ints shiftRightBy(Ints a) {
    return _mm256_srli_epi32(a, kBits);
  }

  TAV_AVX2_LANES Floats add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
  TAV_AVX2_LANES Floats sub(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
  TAV_AVX2_LANES Floats mul(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
  TAV_AVX2_LANES Floats div(Floats a, Floats b) { return _mm256_div_ps(a, b); }
  TAV_AVX2_LANES Floats min(Floats a, Floats b) { return _mm256_min_ps(a, b); }
  TAV_AVX2_LANES Floats toFloats(Ints a) { return _mm256_cvtepi32_ps(a); }
  TAV_AVX2_LANES Ints truncate(Floats a) { return _mm256_cvttps_epi32(a); }

  TAV_AVX2_LANES Mask greater(Ints a, Ints b) { return _mm256_cmpgt_epi32(a, b); }
  TAV_AVX2_LANES Mask greater(Floats a, Floats b) {
    return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_GT_OQ));
  }
  TAV_AVX2_LANES Mask equal(Ints a, Ints b) { return _mm256_cmpeq_epi32(a, b); }
  TAV_AVX2_LANES Mask both(Mask m, Mask n) { return _mm256_and_si256(m, n); }
  TAV_AVX2_LANES Ints blend(Ints a, Ints b, Mask m) { return _mm256_blendv_epi8(a, b, m); }
  TAV_AVX2_LANES Ints addWhere(Ints a, Mask m, Ints b) {
    return _mm256_add_epi32(a, _mm256_and_si256(b, m));
  }
  // A set lane is -1.
  TAV_AVX2_LANES Ints incrementWhere(Ints a, Mask m) { return _mm256_sub_epi32(a, m); }
  TAV_AVX2_LANES Ints signOf(Ints d) { return _mm256_sign_epi32(_mm256_set1_epi32(1), d); }
  TAV_AVX2_LANES Ints withSignOf(Ints a, Ints d) { return _mm256_sign_epi32(a, d); }
  TAV_AVX2_LANES Ints clampByte(Ints a) {
    return _mm256_min_epi32(_mm256_max_epi32(a, _mm256_setzero_si256()), _mm256_set1_epi32(255));
  }

  TAV_AVX2_LANES Floats gather(const float* table, Ints index) {
    return _mm256_i32gather_ps(table, index, 4);
  }
  TAV_AVX2_LANES Ints loadBytes(const uint8_t* at) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
  }
  TAV_AVX2_LANES void storeBytes(uint8_t* at, Ints bytesIn32) {
    const __m256i low = _mm256_shuffle_epi8(
        bytesIn32, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,
                                    4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m128i packed =
        _mm_unpacklo_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), packed);
  }
  TAV_AVX2_LANES Ints loadWords(const uint16_t* at) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  }
  // LaneChromaState is aligned for these.
  TAV_AVX2_LANES Ints load(const int32_t* at) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
  }
  TAV_AVX2_LANES void store(int32_t* at, Ints v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), v);
  }
#undef TAV_AVX2_LANES
};

// The shuffle that moves byte c of each 32-bit lane to the first four bytes of its 128-bit half.
[[gnu::target("avx2")]] inline __m256i pickByteMask(int c) {
  const char b = char(c);
  return _mm256_setr_epi8(b, char(4 + b), char(8 + b), char(12 + b), -1, -1, -1, -1, -1, -1, -1, -1,
                          -1, -1, -1, -1, b, char(4 + b), char(8 + b), char(12 + b), -1, -1, -1, -1,
                          -1, -1, -1, -1, -1, -1, -1, -1);
}

}  // namespace

LaneSteps laneStepsAvx2() { return laneStepsOf<Avx2Lanes>(); }

// laneCopyIn of rows 0 .. 15 of a band for buffer columns [kBegin, kEnd), in each of which all
// sixteen samples lie in the picture: one gather per eight rows reads the four bytes at each
// sample, and shuffles take the channels apart. The four bytes stay inside the picture, as the
// band's rows end two rows above its last row, and a pixel has at most four bytes.
[[gnu::target("avx2")]] void laneCopyInGathered(const Picture& pic, LaneChannels ch,
                                                LaneBuffers& buf, int first, int kBegin, int kEnd) {
  constexpr int kRowsPerGather = 8;
  // From row r's sample of a buffer column to row r + 1's.
  const int rowStep = (pic.width - kRowLag) * pic.channels;
  const __m256i upper =
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(rowStep));
  const __m256i lower = _mm256_add_epi32(upper, _mm256_set1_epi32(kRowsPerGather * rowStep));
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
        _mm_storel_epi64(reinterpret_cast<__m128i*>(planes[c] + size_t(k) * kLaneSlots + 2 +
                                                    kRowsPerGather * half),
                         bytes);
      }
    }
  }
}

}  // namespace tav::prefilter

#endif
