// SPDX-License-Identifier: Apache-2.0
// The pre-filter's AVX-512 code: the lane kernel with a whole band in one vector of sixteen lanes,
// in half the instructions of the AVX2 build and without the register spills of its two vectors.
#include <cstddef>
#include <cstdint>

#include "filter/pre_filter_lanes.h"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from an undefined register that its flow analysis then
// reports as maybe uninitialised; every lane of every result here is defined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Must be defined before the kernel header is included. preFilterKernels tests only the avx2 and
// avx512f flags before choosing this code, so an intrinsic from another AVX-512 extension could
// fault on a processor that passes that test.
#define TAV_LANE_TARGET "avx512f"
#include "filter/pre_filter_lane_kernel.h"

namespace tav::prefilter {
namespace {

// Sixteen lanes of 32 bits in one AVX-512 vector, with mask registers for the lane masks.
struct Avx512Lanes {
#define TAV_AVX512_LANES [[gnu::always_inline, gnu::target("avx512f")]] static
  static constexpr int kWidth = 16;
  using Ints = __m512i;
  using Floats = __m512;
  using Mask = __mmask16;

  TAV_AVX512_LANES Ints splat(int v) { return _mm512_set1_epi32(v); }
  TAV_AVX512_LANES Floats splat(float v) { return _mm512_set1_ps(v); }
  TAV_AVX512_LANES Ints lanes() {
    return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }

  TAV_AVX512_LANES Ints add(Ints a, Ints b) { return _mm512_add_epi32(a, b); }
  TAV_AVX512_LANES Ints sub(Ints a, Ints b) { return _mm512_sub_epi32(a, b); }
  TAV_AVX512_LANES Ints mullo(Ints a, Ints b) { return _mm512_mullo_epi32(a, b); }
  TAV_AVX512_LANES Ints min(Ints a, Ints b) { return _mm512_min_epi32(a, b); }
  TAV_AVX512_LANES Ints max(Ints a, Ints b) { return _mm512_max_epi32(a, b); }
  TAV_AVX512_LANES Ints abs(Ints a) { return _mm512_abs_epi32(a); }
  TAV_AVX512_LANES Ints bitAnd(Ints a, Ints b) { return _mm512_and_si512(a, b); }
  // The count sits in a vector register because shiftRight's instruction takes it from there and
  // applies it to every lane.
  TAV_AVX512_LANES __m128i shiftCount(int n) { return _mm_cvtsi32_si128(n); }
  // Arithmetic shift: the sign is kept and the result rounds down, so -5 shifted by 1 gives -3.
  TAV_AVX512_LANES Ints shiftRight(Ints a, __m128i count) { return _mm512_sra_epi32(a, count); }
  // Logical shift, unlike shiftRight: zeros enter at the top, so a negative lane would turn into a
  // large positive number.
  template <int kBits>
  TAV_AVX512_LANES Ints shiftRightBy(Ints a) {
    return _mm512_srli_epi32(a, kBits);
  }

  TAV_AVX512_LANES Floats add(Floats a, Floats b) { return _mm512_add_ps(a, b); }
  TAV_AVX512_LANES Floats sub(Floats a, Floats b) { return _mm512_sub_ps(a, b); }
  TAV_AVX512_LANES Floats mul(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
  TAV_AVX512_LANES Floats div(Floats a, Floats b) { return _mm512_div_ps(a, b); }
  TAV_AVX512_LANES Floats min(Floats a, Floats b) { return _mm512_min_ps(a, b); }
  TAV_AVX512_LANES Floats toFloats(Ints a) { return _mm512_cvtepi32_ps(a); }
  // Rounds toward zero like a scalar int() cast, so rounding to nearest needs 0.5 added
  // beforehand: 2.7 gives 2, but 3.2 gives 3.
  TAV_AVX512_LANES Ints truncate(Floats a) { return _mm512_cvttps_epi32(a); }

  TAV_AVX512_LANES Mask greater(Ints a, Ints b) { return _mm512_cmpgt_epi32_mask(a, b); }
  // The ordered comparison is false for a NaN in either operand, as the scalar > is.
  TAV_AVX512_LANES Mask greater(Floats a, Floats b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  TAV_AVX512_LANES Mask equal(Ints a, Ints b) { return _mm512_cmpeq_epi32_mask(a, b); }
  TAV_AVX512_LANES Mask both(Mask m, Mask n) { return Mask(m & n); }
  // Takes b where the mask is set and a where it is clear; the intrinsic wants the mask first.
  TAV_AVX512_LANES Ints blend(Ints a, Ints b, Mask m) { return _mm512_mask_blend_epi32(m, a, b); }
  TAV_AVX512_LANES Ints addWhere(Ints a, Mask m, Ints b) {
    return _mm512_mask_add_epi32(a, m, a, b);
  }
  // A mask here is one bit per lane, not a lane of -1, so the AVX2 trick of subtracting it does
  // not carry over.
  TAV_AVX512_LANES Ints incrementWhere(Ints a, Mask m) {
    return _mm512_mask_add_epi32(a, m, a, _mm512_set1_epi32(1));
  }
  // Clamping to -1 .. 1 yields the sign: -37 gives -1, 0 stays 0 and 5 gives 1.
  TAV_AVX512_LANES Ints signOf(Ints d) {
    return _mm512_min_epi32(_mm512_max_epi32(d, _mm512_set1_epi32(-1)), _mm512_set1_epi32(1));
  }
  // A zero in d gives zero, matching the AVX2 sign instruction; a = 12 with d = -3 gives -12.
  TAV_AVX512_LANES Ints withSignOf(Ints a, Ints d) { return _mm512_mullo_epi32(a, signOf(d)); }
  TAV_AVX512_LANES Ints clampByte(Ints a) {
    return _mm512_min_epi32(_mm512_max_epi32(a, _mm512_setzero_si512()), _mm512_set1_epi32(255));
  }

  // The scale of 4 turns float indices into byte offsets. Nothing checks the range, so each index
  // must lie inside the table.
  TAV_AVX512_LANES Floats gather(const float* table, Ints index) {
    return _mm512_i32gather_ps(index, table, 4);
  }
  TAV_AVX512_LANES Ints loadBytes(const uint8_t* at) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  }
  // Keeps just the low byte of each lane without saturating, so 256 would be stored as 0; values
  // must already be in 0 .. 255. Writes sixteen bytes.
  TAV_AVX512_LANES void storeBytes(uint8_t* at, Ints bytesIn32) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm512_cvtepi32_epi8(bytesIn32));
  }
  // Zero-extends, so 0xFFFF becomes 65535, not -1.
  TAV_AVX512_LANES Ints loadWords(const uint16_t* at) {
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
  }
  // Accepts any address, whereas the AVX2 version needs 32-byte alignment.
  TAV_AVX512_LANES Ints load(const int32_t* at) { return _mm512_loadu_si512(at); }
  TAV_AVX512_LANES void store(int32_t* at, Ints v) { _mm512_storeu_si512(at, v); }
#undef TAV_AVX512_LANES
};

}  // namespace

LaneSteps laneStepsAvx512() { return laneStepsOf<Avx512Lanes>(); }

}  // namespace tav::prefilter

#pragma GCC diagnostic pop

#endif
