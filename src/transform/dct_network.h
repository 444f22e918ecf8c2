// SPDX-License-Identifier: Apache-2.0
// Building blocks shared by the DCT sources: lane types, pass rounding, line drivers and the
// even/odd butterfly network of the 16-, 32- and 64-point transforms.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/cpu.h"
#include "transform/dct_lines.h"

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

// Not inlined: the AVX2 code lives in its own function, entered only when the processor has it.
template <int N, class Kernel>
[[gnu::target("avx2"), gnu::noinline]] void runLinesAvx2(const int32_t* in, int32_t* out,
                                                         ptrdiff_t es, ptrdiff_t ls, int lines) {
  for (int line = 0; line < lines; line += 8) {
    Float8 x[N];
    Float8 y[N];
    gatherLines8<N>(in + line * ls, es, ls, x);
    Kernel::run(x, y);
    scatterLines8<N>(y, out + line * ls, es, ls);
  }
}

inline bool hasAvx2() { return cpuFeatures().avx2; }

// runLinesAvx2 for lines whose points from Live on are all zero. Those inputs are the
// constant +0.0f, which the int32 zero converts to, so the compiler removes every operation
// whose inputs are all such constants. Its folding keeps each IEEE result exactly (the codec
// is never built with fast-math, so x + 0.0f, which turns -0 into +0, stays as written);
// what remains are the full network's operations in their order, giving the same bits.
template <int N, int Live, class Kernel>
[[gnu::target("avx2"), gnu::noinline]] void runSparseLinesAvx2(const int32_t* in, int32_t* out,
                                                               ptrdiff_t es, ptrdiff_t ls,
                                                               int lines) {
  for (int line = 0; line < lines; line += 8) {
    Float8 x[N];
    Float8 y[N];
    // A tile of the transposing gather reads eight points, which lie inside the line.
    gatherLines8<Live>(in + line * ls, es, ls, x);
    for (int n = Live; n < N; ++n) x[n] = Float8{};
    Kernel::run(x, y);
    scatterLines8<N>(y, out + line * ls, es, ls);
  }
}

// TAV_DCT_NO_AVX512 leaves these out (the sanitizer builds: instrumented, they double the
// compile time of the largest source); a request for the path then takes the AVX2 one.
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

// runLinesAvx2 sixteen lines at a time; `lines` is rounded up to a multiple of sixteen.
template <int N, class Kernel>
[[gnu::target("avx512f"), gnu::noinline]] void runLinesAvx512(const int32_t* in, int32_t* out,
                                                              ptrdiff_t es, ptrdiff_t ls,
                                                              int lines) {
  for (int line = 0; line < lines; line += 16) {
    Float16 x[N];
    Float16 y[N];
    gatherLines16<N>(in + line * ls, es, ls, x);
    Kernel::run(x, y);
    scatterLines16<N>(y, out + line * ls, es, ls);
  }
}

// runSparseLinesAvx2 sixteen lines at a time.
template <int N, int Live, class Kernel>
[[gnu::target("avx512f"), gnu::noinline]] void runSparseLinesAvx512(const int32_t* in, int32_t* out,
                                                                    ptrdiff_t es, ptrdiff_t ls,
                                                                    int lines) {
  for (int line = 0; line < lines; line += 16) {
    Float16 x[N];
    Float16 y[N];
    gatherLines16<Live>(in + line * ls, es, ls, x);
    for (int n = Live; n < N; ++n) x[n] = Float16{};
    Kernel::run(x, y);
    scatterLines16<N>(y, out + line * ls, es, ls);
  }
}

inline bool hasAvx512() { return cpuFeatures().avx512f; }
#endif

// The point counts the sparse variants are built for; quantised 64x64 blocks mostly end
// within their first 9 to 16 rows and columns.
inline constexpr int kSparseLive[] = {1, 2, 4, 8, 12, 16, 24, 32, 48};

// The fewest leading points of a sparse variant (or N, the full line) that hold `live`.
constexpr int sparseLive(int live, int n) {
  for (int bucket : kSparseLive)
    if (bucket < n && live <= bucket) return bucket;
  return n;
}

template <int N, class Kernel, int I = 0>
[[gnu::target("avx2")]] inline void runLeadingLinesAvx2(const int32_t* in, int32_t* out,
                                                        ptrdiff_t es, ptrdiff_t ls, int lines,
                                                        int live) {
  constexpr int kCount = static_cast<int>(sizeof(kSparseLive) / sizeof(kSparseLive[0]));
  if constexpr (I < kCount && kSparseLive[I] < N) {
    if (live <= kSparseLive[I])
      return runSparseLinesAvx2<N, kSparseLive[I], Kernel>(in, out, es, ls, lines);
    return runLeadingLinesAvx2<N, Kernel, I + 1>(in, out, es, ls, lines, live);
  } else {
    runLinesAvx2<N, Kernel>(in, out, es, ls, lines);
  }
}

#if TAV_DCT_AVX512
template <int N, class Kernel, int I = 0>
[[gnu::target("avx512f")]] inline void runLeadingLinesAvx512(const int32_t* in, int32_t* out,
                                                             ptrdiff_t es, ptrdiff_t ls, int lines,
                                                             int live) {
  constexpr int kCount = static_cast<int>(sizeof(kSparseLive) / sizeof(kSparseLive[0]));
  if constexpr (I < kCount && kSparseLive[I] < N) {
    if (live <= kSparseLive[I])
      return runSparseLinesAvx512<N, kSparseLive[I], Kernel>(in, out, es, ls, lines);
    return runLeadingLinesAvx512<N, Kernel, I + 1>(in, out, es, ls, lines, live);
  } else {
    runLinesAvx512<N, Kernel>(in, out, es, ls, lines);
  }
}
#endif

#else
#define TAV_DCT_AVX2 0
#endif
#ifndef TAV_DCT_AVX512
#define TAV_DCT_AVX512 0
#endif

// Runs the first `lines` of the N lines (all by default) through Kernel::run(const V* x, V* y),
// which is written once for any lane type V, so that the vector paths repeat the scalar
// operations exactly. The vector paths may run up to the next multiple of their width.
template <int N, class Kernel>
TAV_DCT_INLINE void runLines(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                             DctPath path, int lines = N) {
  const ptrdiff_t es = elementStride;
  const ptrdiff_t ls = lineStride;
#if TAV_DCT_AVX512
  if (path == DctPath::kAvx512 && N % 16 == 0 && hasAvx512()) {
    runLinesAvx512<N, Kernel>(in, out, es, ls, lines);
    return;
  }
#endif
#if TAV_DCT_AVX2
  if ((path == DctPath::kAvx2 || path == DctPath::kAvx512) && N % 8 == 0 && hasAvx2()) {
    runLinesAvx2<N, Kernel>(in, out, es, ls, lines);
    return;
  }
#endif
  int line = 0;
#if TAV_DCT_SSE2
  if (path != DctPath::kScalar) {
    for (; line < lines && line + 4 <= N; line += 4) {
      F4 x[N];
      F4 y[N];
      gatherLines4<N>(in + line * ls, es, ls, x);
      Kernel::run(x, y);
      scatterLines4<N>(y, out + line * ls, es, ls);
    }
  }
#else
  (void)path;
#endif
  for (; line < lines; ++line) {
    float x[N];
    float y[N];
    for (int n = 0; n < N; ++n) x[n] = static_cast<float>(in[line * ls + n * es]);
    Kernel::run(x, y);
    for (int k = 0; k < N; ++k) out[line * ls + k * es] = roundToInt32(y[k]);
  }
}

// Rotation pairs of the odd half of an L-point network: sqrt(2)·cos and sqrt(2)·sin of
// (2n+1)·pi/(2L) for n < L/4, to six decimals (the values the format's results come from).
template <int L>
struct OddRotations;
template <>
struct OddRotations<4> {
  static constexpr float kCos[] = {1.306563f};
  static constexpr float kSin[] = {0.541196f};
};
template <>
struct OddRotations<8> {
  static constexpr float kCos[] = {1.38704f, 1.175876f};
  static constexpr float kSin[] = {0.275899f, 0.785695f};
};
template <>
struct OddRotations<16> {
  static constexpr float kCos[] = {1.407404f, 1.353318f, 1.247225f, 1.093202f};
  static constexpr float kSin[] = {0.138617f, 0.410525f, 0.666656f, 0.897168f};
};
template <>
struct OddRotations<32> {
  static constexpr float kCos[] = {1.41251f,  1.398907f, 1.371831f, 1.331544f,
                                   1.278434f, 1.213011f, 1.135907f, 1.047863f};
  static constexpr float kSin[] = {0.069392f, 0.207508f, 0.343626f, 0.476434f,
                                   0.604654f, 0.727051f, 0.842446f, 0.949728f};
};
template <>
struct OddRotations<64> {
  static constexpr float kCos[] = {1.413788f, 1.410382f, 1.403578f, 1.393393f, 1.379851f, 1.362985f,
                                   1.342836f, 1.319451f, 1.292888f, 1.26321f,  1.230489f, 1.194803f,
                                   1.15624f,  1.11489f,  1.070855f, 1.02424f};
  static constexpr float kSin[] = {0.034707f, 0.104036f, 0.173115f, 0.241777f, 0.309856f, 0.377189f,
                                   0.443613f, 0.508968f, 0.573098f, 0.635846f, 0.697063f, 0.756601f,
                                   0.814316f, 0.870069f, 0.923726f, 0.975158f};
};

// The 4-point rotation at the end of the pure even chain of a 32- or 64-point line carries the
// output scale itself: cos(pi/8)·c and sin(pi/8)·c with c = 1/4 (N = 32) or 1/sqrt(32) (N = 64).
template <int N>
struct FoldedRotation;
template <>
struct FoldedRotation<32> {
  static constexpr float kCos = 0.23097f;
  static constexpr float kSin = 0.095671f;
};
template <>
struct FoldedRotation<64> {
  static constexpr float kCos = 0.16332f;
  static constexpr float kSin = 0.06765f;
};

// Unnormalised N-point DCT-II. Each output k comes out multiplied by sqrt(2)^gainExponent(N, k),
// the gain of the sqrt(2)-scaled rotations and of the unscaled 2-point butterflies on its path.
// Even outputs are the N/2-point transform of the sums x[n] + x[N-1-n]; odd outputs are the
// DCT-IV of the differences, computed as rotations of the pairs (d[n], d[N/2-1-n]) followed by
// two N/4-point DCT-IIs that meet in a sum-and-difference stage. Top is the line length when
// the network lies on the even chain of a 32- or 64-point line (see FoldedRotation), else 0.
template <int N, int Top, class V>
TAV_DCT_INLINE void forwardNetwork(const V* x, V* out) {
  if constexpr (N == 1) {
    out[0] = x[0];
  } else if constexpr (N == 2) {
    out[0] = x[0] + x[1];
    out[1] = x[0] - x[1];
  } else {
    constexpr int M = N / 2;
    constexpr int Q = M / 2;
    V sums[M];
    V diffs[M];
    for (int n = 0; n < M; ++n) {
      sums[n] = x[n] + x[N - 1 - n];
      diffs[n] = x[n] - x[N - 1 - n];
    }
    V even[M];
    forwardNetwork<M, Top>(sums, even);
    for (int m = 0; m < M; ++m) out[2 * m] = even[m];
    if constexpr (N == 4 && Top != 0) {
      constexpr float c = FoldedRotation<Top>::kCos;
      constexpr float s = FoldedRotation<Top>::kSin;
      out[1] = c * diffs[0] + s * diffs[1];
      out[3] = s * diffs[0] - c * diffs[1];
    } else {
      V rotA[Q];
      V rotB[Q];
      for (int n = 0; n < Q; ++n) {
        const float c = OddRotations<N>::kCos[n];
        const float s = OddRotations<N>::kSin[n];
        rotA[n] = c * diffs[n] + s * diffs[M - 1 - n];
        // The second component carries the sign (-1)^(n+1), so no stage needs a negation.
        if (n % 2 == 0) {
          rotB[n] = s * diffs[n] - c * diffs[M - 1 - n];
        } else {
          rotB[n] = c * diffs[M - 1 - n] - s * diffs[n];
        }
      }
      V g[Q];
      V h[Q];
      forwardNetwork<Q, 0>(rotA, g);
      forwardNetwork<Q, 0>(rotB, h);
      out[1] = g[0];
      for (int m = 1; m < Q; ++m) {
        out[4 * m - 1] = g[m] + h[Q - m];
        out[4 * m + 1] = g[m] - h[Q - m];
      }
      out[N - 1] = h[0];
    }
  }
}

// The transpose of forwardNetwork, operation for operation in reverse: an unnormalised DCT-III
// that ends in the sum-and-difference stage giving z[n] and z[N-1-n].
template <int N, int Top, class V>
TAV_DCT_INLINE void inverseNetwork(const V* w, V* z) {
  if constexpr (N == 1) {
    z[0] = w[0];
  } else if constexpr (N == 2) {
    z[0] = w[0] + w[1];
    z[1] = w[0] - w[1];
  } else {
    constexpr int M = N / 2;
    constexpr int Q = M / 2;
    V even[M];
    for (int m = 0; m < M; ++m) even[m] = w[2 * m];
    V sums[M];
    inverseNetwork<M, Top>(even, sums);
    V diffs[M];
    if constexpr (N == 4 && Top != 0) {
      constexpr float c = FoldedRotation<Top>::kCos;
      constexpr float s = FoldedRotation<Top>::kSin;
      diffs[0] = c * w[1] + s * w[3];
      diffs[1] = s * w[1] - c * w[3];
    } else {
      V g[Q];
      V h[Q];
      g[0] = w[1];
      h[0] = w[N - 1];
      for (int m = 1; m < Q; ++m) {
        g[m] = w[4 * m - 1] + w[4 * m + 1];
        h[Q - m] = w[4 * m - 1] - w[4 * m + 1];
      }
      V rotA[Q];
      V rotB[Q];
      inverseNetwork<Q, 0>(g, rotA);
      inverseNetwork<Q, 0>(h, rotB);
      for (int n = 0; n < Q; ++n) {
        const float c = OddRotations<N>::kCos[n];
        const float s = OddRotations<N>::kSin[n];
        if (n % 2 == 0) {
          diffs[n] = c * rotA[n] + s * rotB[n];
          diffs[M - 1 - n] = s * rotA[n] - c * rotB[n];
        } else {
          diffs[n] = c * rotA[n] - s * rotB[n];
          diffs[M - 1 - n] = s * rotA[n] + c * rotB[n];
        }
      }
    }
    for (int n = 0; n < M; ++n) {
      z[n] = sums[n] + diffs[n];
      z[N - 1 - n] = sums[n] - diffs[n];
    }
  }
}

// Exponent e of the gain sqrt(2)^e that forwardNetwork<n> leaves on output k. Odd outputs
// gain one step in their rotation plus what the inner n/4-point transform leaves; the two
// inner outputs that meet in one sum carry the same gain.
constexpr int gainExponent(int n, int k) {
  if (n == 1) return 0;
  if (n == 2) return k;
  if (k % 2 == 0) return gainExponent(n / 2, k / 2);
  const int m = n / 2;
  const int q = (k - 1) / 2;
  const int inner = (q == 0 || q == m - 1) ? 0 : (q + 1) / 2;
  return 1 + gainExponent(m / 2, inner);
}

// 2^(-u/2) to six decimals: 1/sqrt(16), 1/sqrt(32), ... are the format's scale factors.
inline constexpr float kHalfOctaveScale[] = {1.0f,      0.707107f, 0.5f,      0.353553f, 0.25f,
                                             0.176777f, 0.125f,    0.088388f, 0.0625f};

constexpr int log2Of(int n) { return n <= 1 ? 0 : 1 + log2Of(n / 2); }

// Per-output factor c(k) / sqrt(2)^gainExponent(N, k), with c(0) = 1/sqrt(N) and
// c(k) = sqrt(2/N); 1 where a folded rotation already applied it.
template <int N, int Top>
constexpr std::array<float, N> makeLineScales() {
  std::array<float, N> scales{};
  for (int k = 0; k < N; ++k) {
    if (Top != 0 && (k == N / 4 || k == 3 * N / 4)) {
      scales[k] = 1.0f;
    } else {
      const int u = k == 0 ? log2Of(N) : log2Of(N) - 1 + gainExponent(N, k);
      scales[k] = kHalfOctaveScale[u];
    }
  }
  return scales;
}

// Orthonormal DCT-II of one line: the network, then one scale per output.
template <int N, int Top, class V>
TAV_DCT_INLINE void forwardLine(const V* x, V* y) {
  constexpr std::array<float, N> kScales = makeLineScales<N, Top>();
  V t[N];
  forwardNetwork<N, Top>(x, t);
  for (int k = 0; k < N; ++k) y[k] = t[k] * kScales[k];
}

// Orthonormal DCT-III of one line: one scale per input, then the transposed network.
template <int N, int Top, class V>
TAV_DCT_INLINE void inverseLine(const V* x, V* y) {
  constexpr std::array<float, N> kScales = makeLineScales<N, Top>();
  V w[N];
  for (int k = 0; k < N; ++k) w[k] = x[k] * kScales[k];
  inverseNetwork<N, Top>(w, y);
}

template <int N, int Top>
struct ForwardLineKernel {
  template <class V>
  TAV_DCT_INLINE static void run(const V* x, V* y) {
    forwardLine<N, Top>(x, y);
  }
};

template <int N, int Top>
struct InverseLineKernel {
  template <class V>
  TAV_DCT_INLINE static void run(const V* x, V* y) {
    inverseLine<N, Top>(x, y);
  }
};

// The inverse transform of a block whose coefficient rows from `rows` on are all zero. Every
// output of an all-zero line is a rounded sum of zero products, exactly 0, so those lines of
// the row pass are written as zeros instead of computed (on the vector paths); everything
// else is the full transform's code.
template <int N, class Kernel>
TAV_DCT_INLINE void inverseLeadingRows(const int32_t* coefficients, int32_t* samples, int rows,
                                       DctPath path) {
  int32_t scratch[N * N];
  // The plain path is the definition and runs every line.
  rows = path == DctPath::kScalar ? N : (rows < 1 ? 1 : (rows > N ? N : rows));
  runLines<N, Kernel>(coefficients, scratch, 1, N, path, rows);
  for (int i = rows * N; i < N * N; ++i) scratch[i] = 0;
  runLines<N, Kernel>(scratch, samples, N, 1, path);
}

// The inverse transform of a block whose nonzero coefficients all lie in its leading `rows`
// rows and `columns` columns. On the AVX2 path the row pass runs only the leading rows, each
// as a line whose points from `columns` on are zero, and the column pass sees lines whose
// points from `rows` on are zero (see runSparseLinesAvx2); the scratch rows the column pass
// does not read are left unwritten. Elsewhere this is inverseLeadingRows.
template <int N, class Kernel>
TAV_DCT_INLINE void inverseLeadingBlock(const int32_t* coefficients, int32_t* samples, int rows,
                                        int columns, DctPath path) {
#if TAV_DCT_AVX512
  if (path == DctPath::kAvx512 && N % 16 == 0 && hasAvx512()) {
    rows = rows < 1 ? 1 : (rows > N ? N : rows);
    columns = columns < 1 ? 1 : (columns > N ? N : columns);
    int32_t scratch[N * N];
    runLeadingLinesAvx512<N, Kernel>(coefficients, scratch, 1, N, rows, columns);
    // The row pass wrote whole groups of sixteen lines; the column pass reads `live` lines.
    const int written = (rows + 15) / 16 * 16;
    const int live = sparseLive(rows, N);
    for (int i = written * N; i < live * N; ++i) scratch[i] = 0;
    runLeadingLinesAvx512<N, Kernel>(scratch, samples, N, 1, N, live);
    return;
  }
#endif
#if TAV_DCT_AVX2
  if ((path == DctPath::kAvx2 || path == DctPath::kAvx512) && hasAvx2()) {
    rows = rows < 1 ? 1 : (rows > N ? N : rows);
    columns = columns < 1 ? 1 : (columns > N ? N : columns);
    int32_t scratch[N * N];
    runLeadingLinesAvx2<N, Kernel>(coefficients, scratch, 1, N, rows, columns);
    // The row pass wrote whole groups of eight lines; the column pass reads `live` lines.
    const int written = (rows + 7) / 8 * 8;
    const int live = sparseLive(rows, N);
    for (int i = written * N; i < live * N; ++i) scratch[i] = 0;
    runLeadingLinesAvx2<N, Kernel>(scratch, samples, N, 1, N, live);
    return;
  }
#else
  (void)columns;
#endif
  inverseLeadingRows<N, Kernel>(coefficients, samples, rows, path);
}

}  // namespace tav::dct
