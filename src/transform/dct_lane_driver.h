// SPDX-License-Identifier: Apache-2.0
// The line driver of the wide DCT kernels, written once over a lane type: L::V holds one point
// of L::kWidth lines, L::gather<P> / L::scatter<N> move the first P (or N) points of kWidth lines
// between memory and lanes. The file that builds it for an instruction set defines
// TAV_DCT_TARGET (the [[gnu::target]] string) first; the templates are private to that file, so
// no copy built for one instruction set can stand in for another's.
#pragma once

#if !defined(TAV_DCT_TARGET)
#error "define TAV_DCT_TARGET before including transform/dct_lane_driver.h"
#endif

#include <cstddef>
#include <cstdint>

#include "transform/dct_lanes.h"

namespace tav::dct {
namespace {

// Not inlined: the wide code lives in functions of its own, entered only through the kernel
// table of a level the processor has.
template <class L, int N, class Kernel>
[[gnu::target(TAV_DCT_TARGET), gnu::noinline]] void laneLines(const int32_t* in, int32_t* out,
                                                              ptrdiff_t es, ptrdiff_t ls,
                                                              int lines) {
  for (int line = 0; line < lines; line += L::kWidth) {
    typename L::V x[N];
    typename L::V y[N];
    L::template gather<N>(in + line * ls, es, ls, x);
    Kernel::run(x, y);
    L::template scatter<N>(y, out + line * ls, es, ls);
  }
}

// laneLines for lines whose points from Live on are all zero. Those inputs are the constant
// +0.0f, which the int32 zero converts to, so the compiler removes every operation whose inputs
// are all such constants. Its folding keeps each IEEE result exactly (the codec is never built
// with fast-math, so x + 0.0f, which turns -0 into +0, stays as written); what remains are the
// full network's operations in their order, giving the same bits.
template <class L, int N, int Live, class Kernel>
[[gnu::target(TAV_DCT_TARGET), gnu::noinline]] void sparseLaneLines(const int32_t* in,
                                                                    int32_t* out, ptrdiff_t es,
                                                                    ptrdiff_t ls, int lines) {
  for (int line = 0; line < lines; line += L::kWidth) {
    typename L::V x[N];
    typename L::V y[N];
    // A tile of the transposing gather reads eight points, which lie inside the line.
    L::template gather<Live>(in + line * ls, es, ls, x);
    for (int n = Live; n < N; ++n) x[n] = typename L::V{};
    Kernel::run(x, y);
    L::template scatter<N>(y, out + line * ls, es, ls);
  }
}

// The point counts the sparse variants are built for; quantised 64x64 blocks mostly end
// within their first 9 to 16 rows and columns.
inline constexpr int kSparseLive[] = {1, 2, 4, 8, 12, 16, 24, 32, 48};

// The fewest leading points of a sparse variant (or N, the full line) that hold `live`.
constexpr int sparseLive(int live, int n) {
  for (int bucket : kSparseLive)
    if (bucket < n && live <= bucket) return bucket;
  return n;
}

template <class L, int N, class Kernel, int I = 0>
[[gnu::target(TAV_DCT_TARGET)]] inline void leadingLaneLines(const int32_t* in, int32_t* out,
                                                             ptrdiff_t es, ptrdiff_t ls,
                                                             int lines, int live) {
  constexpr int kCount = static_cast<int>(sizeof(kSparseLive) / sizeof(kSparseLive[0]));
  if constexpr (I < kCount && kSparseLive[I] < N) {
    if (live <= kSparseLive[I])
      return sparseLaneLines<L, N, kSparseLive[I], Kernel>(in, out, es, ls, lines);
    return leadingLaneLines<L, N, Kernel, I + 1>(in, out, es, ls, lines, live);
  } else {
    laneLines<L, N, Kernel>(in, out, es, ls, lines);
  }
}

// The inverse transform of a block whose nonzero coefficients all lie in its leading `rows`
// rows and `columns` columns. The row pass runs only the leading rows, each as a line whose
// points from `columns` on are zero, and the column pass sees lines whose points from `rows` on
// are zero (see sparseLaneLines); the scratch rows the column pass does not read are left
// unwritten.
template <class L, int N, class Kernel>
[[gnu::target(TAV_DCT_TARGET)]] void leadingLaneBlock(const int32_t* coefficients,
                                                      int32_t* samples, int rows, int columns) {
  rows = rows < 1 ? 1 : (rows > N ? N : rows);
  columns = columns < 1 ? 1 : (columns > N ? N : columns);
  int32_t scratch[N * N];
  leadingLaneLines<L, N, Kernel>(coefficients, scratch, 1, N, rows, columns);
  // The row pass wrote whole groups of lines; the column pass reads `live` lines.
  const int written = (rows + L::kWidth - 1) / L::kWidth * L::kWidth;
  const int live = sparseLive(rows, N);
  for (int i = written * N; i < live * N; ++i) scratch[i] = 0;
  leadingLaneLines<L, N, Kernel>(scratch, samples, N, 1, N, live);
}

}  // namespace
}  // namespace tav::dct
