// SPDX-License-Identifier: Apache-2.0
// The lane types the DCT lines run on, one per instruction set, with their conversions: the
// scalar pass rounding and its vector twins, and the gathers, scatters and transposes that move
// lines between memory and lanes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#define TAV_DCT_SSE2 1
#else
#define TAV_DCT_SSE2 0
#endif

#define TAV_DCT_INLINE [[gnu::always_inline]] inline

namespace tav::dct {

// Halves away from zero. Adding the float just below one half before truncating is exact for
// every float (the sum rounds down whenever the fraction is below one half). Values beyond
// the int32 range, which only damaged input reaches, saturate at -2^31 and 2^31 - 128, the
// extreme floats that convert.
inline constexpr float kJustBelowHalf = 0.49999997f;
inline constexpr float kLowestConvertible = -2147483648.0f;
inline constexpr float kHighestConvertible = 2147483520.0f;

TAV_DCT_INLINE int32_t roundToInt32(float value) {
  float biased = value + std::copysign(kJustBelowHalf, value);
  if (biased < kLowestConvertible) biased = kLowestConvertible;
  if (biased > kHighestConvertible) biased = kHighestConvertible;
  return static_cast<int32_t>(biased);
}

#if TAV_DCT_SSE2
// Four lines side by side; every operator is the single-precision operation of the scalar code.
struct F4 {
  __m128 v;
};
TAV_DCT_INLINE F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
TAV_DCT_INLINE F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
TAV_DCT_INLINE F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
TAV_DCT_INLINE F4 operator*(float c, F4 b) { return {_mm_mul_ps(_mm_set1_ps(c), b.v)}; }
TAV_DCT_INLINE F4 operator*(F4 a, float c) { return {_mm_mul_ps(a.v, _mm_set1_ps(c))}; }

// roundToInt32 on four lanes, bit for bit.
TAV_DCT_INLINE __m128i roundToInt32x4(F4 value) {
  const __m128 v = value.v;
  const __m128 bias = _mm_or_ps(_mm_and_ps(v, _mm_set1_ps(-0.0f)), _mm_set1_ps(kJustBelowHalf));
  __m128 biased = _mm_add_ps(v, bias);
  biased = _mm_max_ps(biased, _mm_set1_ps(kLowestConvertible));
  biased = _mm_min_ps(biased, _mm_set1_ps(kHighestConvertible));
  return _mm_cvttps_epi32(biased);
}

// Point n of lines 0..3 into x[n], converted to single precision.
template <int N>
TAV_DCT_INLINE void gatherLines4(const int32_t* in, ptrdiff_t elementStride, ptrdiff_t lineStride,
                                 F4* x) {
  if (lineStride == 1) {
    for (int n = 0; n < N; ++n) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n * elementStride));
      x[n].v = _mm_cvtepi32_ps(p);
    }
  } else if (elementStride == 1) {
    for (int n = 0; n < N; n += 4) {
      __m128 r0 = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n)));
      __m128 r1 =
          _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + lineStride + n)));
      __m128 r2 = _mm_cvtepi32_ps(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * lineStride + n)));
      __m128 r3 = _mm_cvtepi32_ps(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * lineStride + n)));
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      x[n].v = r0;
      x[n + 1].v = r1;
      x[n + 2].v = r2;
      x[n + 3].v = r3;
    }
  } else {
    for (int n = 0; n < N; ++n) {
      const int32_t* p = in + n * elementStride;
      x[n].v =
          _mm_cvtepi32_ps(_mm_set_epi32(p[3 * lineStride], p[2 * lineStride], p[lineStride], p[0]));
    }
  }
}

// Rounds y[k] of lines 0..3 and stores them at their places.
template <int N>
TAV_DCT_INLINE void scatterLines4(const F4* y, int32_t* out, ptrdiff_t elementStride,
                                  ptrdiff_t lineStride) {
  if (lineStride == 1) {
    for (int k = 0; k < N; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * elementStride), roundToInt32x4(y[k]));
    }
  } else if (elementStride == 1) {
    for (int k = 0; k < N; k += 4) {
      // The transpose only moves bits, so it serves integers as well.
      __m128 r0 = _mm_castsi128_ps(roundToInt32x4(y[k]));
      __m128 r1 = _mm_castsi128_ps(roundToInt32x4(y[k + 1]));
      __m128 r2 = _mm_castsi128_ps(roundToInt32x4(y[k + 2]));
      __m128 r3 = _mm_castsi128_ps(roundToInt32x4(y[k + 3]));
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_castps_si128(r0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + lineStride + k), _mm_castps_si128(r1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * lineStride + k), _mm_castps_si128(r2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * lineStride + k), _mm_castps_si128(r3));
    }
  } else {
    for (int k = 0; k < N; ++k) {
      alignas(16) int32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), roundToInt32x4(y[k]));
      int32_t* p = out + k * elementStride;
      p[0] = lanes[0];
      p[lineStride] = lanes[1];
      p[2 * lineStride] = lanes[2];
      p[3 * lineStride] = lanes[3];
    }
  }
}
#endif

#if defined(__x86_64__)
#define TAV_DCT_AVX2 1
// Eight lines side by side. The vector extension's operators are the single-precision
// operations of the scalar code; code that uses these types is compiled for AVX2 only.
using Float8 = float __attribute__((vector_size(32)));
using Int8 = int32_t __attribute__((vector_size(32)));

#define TAV_DCT_AVX2_INLINE [[gnu::always_inline, gnu::target("avx2")]] inline

// roundToInt32 on eight lanes, bit for bit (-0 takes the positive bias here, the negative one
// in the scalar code; both give 0).
TAV_DCT_AVX2_INLINE Int8 roundToInt32x8(Float8 v) {
  Float8 biased = v + (v < 0.0f ? -kJustBelowHalf : kJustBelowHalf);
  biased = biased < kLowestConvertible ? kLowestConvertible : biased;
  biased = biased > kHighestConvertible ? kHighestConvertible : biased;
  return __builtin_convertvector(biased, Int8);
}

// r[i][j] becomes r[j][i] for an 8x8 tile held as eight rows.
TAV_DCT_AVX2_INLINE void transpose8x8(Int8* r) {
  Int8 t[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  Int8 u[8];
  for (int i = 0; i < 8; i += 4) {
    u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

template <int N>
TAV_DCT_AVX2_INLINE void gatherLines8(const int32_t* in, ptrdiff_t elementStride,
                                      ptrdiff_t lineStride, Float8* x) {
  Int8 p[8];
  if (lineStride == 1) {
    for (int n = 0; n < N; ++n) {
      __builtin_memcpy(&p[0], in + n * elementStride, sizeof(Int8));
      x[n] = __builtin_convertvector(p[0], Float8);
    }
  } else if (elementStride == 1) {
    for (int n = 0; n < N; n += 8) {
      for (int j = 0; j < 8; ++j) __builtin_memcpy(&p[j], in + j * lineStride + n, sizeof(Int8));
      transpose8x8(p);
      for (int j = 0; j < 8; ++j) x[n + j] = __builtin_convertvector(p[j], Float8);
    }
  } else {
    for (int n = 0; n < N; ++n) {
      for (int j = 0; j < 8; ++j) p[0][j] = in[j * lineStride + n * elementStride];
      x[n] = __builtin_convertvector(p[0], Float8);
    }
  }
}

template <int N>
TAV_DCT_AVX2_INLINE void scatterLines8(const Float8* y, int32_t* out, ptrdiff_t elementStride,
                                       ptrdiff_t lineStride) {
  Int8 p[8];
  if (lineStride == 1) {
    for (int k = 0; k < N; ++k) {
      p[0] = roundToInt32x8(y[k]);
      __builtin_memcpy(out + k * elementStride, &p[0], sizeof(Int8));
    }
  } else if (elementStride == 1) {
    for (int k = 0; k < N; k += 8) {
      for (int j = 0; j < 8; ++j) p[j] = roundToInt32x8(y[k + j]);
      transpose8x8(p);
      for (int j = 0; j < 8; ++j) __builtin_memcpy(out + j * lineStride + k, &p[j], sizeof(Int8));
    }
  } else {
    for (int k = 0; k < N; ++k) {
      p[0] = roundToInt32x8(y[k]);
      for (int j = 0; j < 8; ++j) out[j * lineStride + k * elementStride] = p[0][j];
    }
  }
}

// TAV_DCT_NO_AVX512 leaves these out (the sanitizer builds: instrumented, they double the
// compile time); the AVX-512 level then runs the AVX2 kernels.
#if !defined(TAV_DCT_NO_AVX512)
#define TAV_DCT_AVX512 1
// Sixteen lines side by side, for processors with AVX-512: the same operations on twice the
// lanes, with the 8x8 tiles of the AVX2 transposes paired up.
using Float16 = float __attribute__((vector_size(64)));
using Int16 = int32_t __attribute__((vector_size(64)));

#define TAV_DCT_AVX512_INLINE [[gnu::always_inline, gnu::target("avx512f")]] inline

TAV_DCT_AVX512_INLINE Int16 roundToInt32x16(Float16 v) {
  Float16 biased = v + (v < 0.0f ? -kJustBelowHalf : kJustBelowHalf);
  biased = biased < kLowestConvertible ? kLowestConvertible : biased;
  biased = biased > kHighestConvertible ? kHighestConvertible : biased;
  return __builtin_convertvector(biased, Int16);
}

TAV_DCT_AVX512_INLINE Int16 joinHalves(Int8 low, Int8 high) {
  return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
TAV_DCT_AVX512_INLINE Int8 lowHalf(Int16 v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
}
TAV_DCT_AVX512_INLINE Int8 highHalf(Int16 v) {
  return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}

template <int N>
TAV_DCT_AVX512_INLINE void gatherLines16(const int32_t* in, ptrdiff_t elementStride,
                                         ptrdiff_t lineStride, Float16* x) {
  if (lineStride == 1) {
    for (int n = 0; n < N; ++n) {
      Int16 p;
      __builtin_memcpy(&p, in + n * elementStride, sizeof(Int16));
      x[n] = __builtin_convertvector(p, Float16);
    }
  } else if (elementStride == 1) {
    for (int n = 0; n < N; n += 8) {
      Int8 low[8];
      Int8 high[8];
      for (int j = 0; j < 8; ++j) {
        __builtin_memcpy(&low[j], in + j * lineStride + n, sizeof(Int8));
        __builtin_memcpy(&high[j], in + (j + 8) * lineStride + n, sizeof(Int8));
      }
      transpose8x8(low);
      transpose8x8(high);
      for (int j = 0; j < 8; ++j)
        x[n + j] = __builtin_convertvector(joinHalves(low[j], high[j]), Float16);
    }
  } else {
    for (int n = 0; n < N; ++n) {
      Int16 p;
      for (int j = 0; j < 16; ++j) p[j] = in[j * lineStride + n * elementStride];
      x[n] = __builtin_convertvector(p, Float16);
    }
  }
}

template <int N>
TAV_DCT_AVX512_INLINE void scatterLines16(const Float16* y, int32_t* out, ptrdiff_t elementStride,
                                          ptrdiff_t lineStride) {
  if (lineStride == 1) {
    for (int k = 0; k < N; ++k) {
      const Int16 p = roundToInt32x16(y[k]);
      __builtin_memcpy(out + k * elementStride, &p, sizeof(Int16));
    }
  } else if (elementStride == 1) {
    for (int k = 0; k < N; k += 8) {
      Int8 low[8];
      Int8 high[8];
      for (int j = 0; j < 8; ++j) {
        const Int16 p = roundToInt32x16(y[k + j]);
        low[j] = lowHalf(p);
        high[j] = highHalf(p);
      }
      transpose8x8(low);
      transpose8x8(high);
      for (int j = 0; j < 8; ++j) {
        __builtin_memcpy(out + j * lineStride + k, &low[j], sizeof(Int8));
        __builtin_memcpy(out + (j + 8) * lineStride + k, &high[j], sizeof(Int8));
      }
    }
  } else {
    for (int k = 0; k < N; ++k) {
      const Int16 p = roundToInt32x16(y[k]);
      for (int j = 0; j < 16; ++j) out[j * lineStride + k * elementStride] = p[j];
    }
  }
}

#endif

#else
#define TAV_DCT_AVX2 0
#endif
#ifndef TAV_DCT_AVX512
#define TAV_DCT_AVX512 0
#endif

}  // namespace tav::dct
