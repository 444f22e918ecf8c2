// SPDX-License-Identifier: Apache-2.0
// The line drivers of the plain and SSE2 DCT kernels, and the inverse of blocks with trailing
// zero rows built on any level's lines. A kernel is written once over lane types
// (Kernel::run(const V* x, V* y)), so that the vector lines repeat the plain operations exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transform/dct_lanes.h"

namespace tav::dct {

// The plain lines: one float per point, the definition of every result.
template <int N, class Kernel>
void plainLines(const int32_t* in, int32_t* out, ptrdiff_t es, ptrdiff_t ls, int lines) {
  for (int line = 0; line < lines; ++line) {
    float x[N];
    float y[N];
    for (int n = 0; n < N; ++n) x[n] = static_cast<float>(in[line * ls + n * es]);
    Kernel::run(x, y);
    for (int k = 0; k < N; ++k) out[line * ls + k * es] = roundToInt32(y[k]);
  }
}

#if TAV_DCT_SSE2
// Four lines at a time in SSE2 lanes (the x86-64 baseline), the rest plain.
template <int N, class Kernel>
void sse2Lines(const int32_t* in, int32_t* out, ptrdiff_t es, ptrdiff_t ls, int lines) {
  int line = 0;
  for (; line < lines && line + 4 <= N; line += 4) {
    F4 x[N];
    F4 y[N];
    gatherLines4<N>(in + line * ls, es, ls, x);
    Kernel::run(x, y);
    scatterLines4<N>(y, out + line * ls, es, ls);
  }
  if (line < lines) plainLines<N, Kernel>(in + line * ls, out + line * ls, es, ls, lines - line);
}
#endif

// The inverse transform of a block whose coefficient rows from `rows` on are all zero. Every
// output of an all-zero line is a rounded sum of zero products, exactly 0, so those lines of
// the row pass are written as zeros instead of computed (on the vector levels); everything
// else is the full transform's code. The plain level is the definition and runs every line.
template <int N, void (*Lines)(const int32_t*, int32_t*, ptrdiff_t, ptrdiff_t, int), bool kPlain>
void inverseLeadingRows(const int32_t* coefficients, int32_t* samples, int rows, int) {
  int32_t scratch[N * N];
  rows = kPlain ? N : (rows < 1 ? 1 : (rows > N ? N : rows));
  Lines(coefficients, scratch, 1, N, rows);
  for (int i = rows * N; i < N * N; ++i) scratch[i] = 0;
  Lines(scratch, samples, N, 1, N);
}

}  // namespace tav::dct
