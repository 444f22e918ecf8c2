// SPDX-License-Identifier: Apache-2.0
// The line driver of the DCT sources: runs a kernel written once over lane types on the plain,
// SSE2, AVX2 or AVX-512 lanes, and the inverse transforms of blocks with trailing zero rows and
// columns on the sparse variants of the lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transform/dct_lanes.h"
#include "transform/dct_lines.h"

namespace tav::dct {

#if TAV_DCT_AVX2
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

#if TAV_DCT_AVX512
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
