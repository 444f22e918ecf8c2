// SPDX-License-Identifier: Apache-2.0
// Nanoseconds per block of each DCT size and direction, on every path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "transform/dct16.h"
#include "transform/dct8.h"
#include "transform/dct_large.h"
#include "transform/dct_lines.h"

namespace tav {
namespace {

using LineOp = void (*)(const int32_t*, int32_t*, int, int, SimdLevel);
using BlockOp = void (*)(const int32_t*, int32_t*);

// Seeds the generator with n, so each benchmark of one size works on identical data whatever its
// path. Coefficient blocks are sparse: indices 0, 7, 14 and so on get a value from -400 to 400 and
// the rest stay zero, so an 8x8 block draws 10 of its 64. Sample blocks are dense, with values
// from 0 to 255.
std::vector<int32_t> benchInput(int n, bool coefficients) {
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::vector<int32_t> block(static_cast<size_t>(n) * n);
  for (size_t i = 0; i < block.size(); ++i) {
    // The remainder is cast to a signed type before 400 is taken off; subtracting in the
    // generator's unsigned type would wrap instead of going negative.
    block[i] = coefficients ? (i % 7 == 0 ? static_cast<int32_t>(rng() % 801) - 400 : 0)
                            : static_cast<int32_t>(rng() % 256);
  }
  // Replaces the random value at index 0 with one that grows with the block side: 1020 for n = 8,
  // 8160 for n = 64.
  if (coefficients) block[0] = 255 * n / 2;
  return block;
}

// The public two-dimensional operation, on the default (vector) path.
void runBlock(benchmark::State& state, BlockOp op, int n, bool coefficients) {
  const std::vector<int32_t> in = benchInput(n, coefficients);
  std::vector<int32_t> out(in.size());
  for (auto _ : state) {
    op(in.data(), out.data());
    // Letting the pointer escape and then clobbering memory makes the compiler treat the output as
    // read, so it cannot drop the stores being timed.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The total sample count divided by the elapsed time and then inverted gives seconds per sample.
  // A million 8x8 blocks in 0.1 s are 64 million samples, so the value is about 1.56e-9, which
  // reads as 1.56 ns.
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Rows then columns through the line operations with the path forced.
void runLines(benchmark::State& state, LineOp op, int n, bool coefficients, SimdLevel path) {
  const std::vector<int32_t> in = benchInput(n, coefficients);
  std::vector<int32_t> scratch(in.size());
  std::vector<int32_t> out(in.size());
  for (auto _ : state) {
    // The two integers swap between the passes: 1, n goes along the rows and n, 1 down the
    // columns. The second pass reads what the first left in scratch, so the order matters, and
    // both passes count towards the time.
    op(in.data(), scratch.data(), 1, n, path);
    op(scratch.data(), out.data(), n, 1, path);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Takes the forced path through a forwardDct16 overload that does the whole block in one call, so
// it needs no scratch buffer or second pass here. The size is fixed, hence 256 samples per
// iteration.
void runForward16(benchmark::State& state, SimdLevel path) {
  const std::vector<int32_t> in = benchInput(16, false);
  std::vector<int32_t> out(in.size());
  for (auto _ : state) {
    forwardDct16(in.data(), out.data(), path);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 256,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The inverse of a block whose levels lie in its first `rows` rows (the argument), skipping
// the others, on the default path.
void runLeadingRows(benchmark::State& state, void (*op)(const int32_t*, int32_t*, int), int n) {
  const int rows = static_cast<int>(state.range(0));
  std::vector<int32_t> in = benchInput(n, true);
  // Clears the rows that the operation is told to skip, so that the input agrees with the row
  // count. With n = 16 and rows = 4, entries from index 64 on become zero; with rows = n the range
  // is empty. The argument must not exceed n, or the start would pass the end of the block.
  std::fill(in.begin() + static_cast<ptrdiff_t>(rows) * n, in.end(), 0);
  std::vector<int32_t> out(in.size());
  for (auto _ : state) {
    op(in.data(), out.data(), rows);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The inverse names are overloaded, and the three-parameter pointer type of runLeadingRows picks
// the version that takes a row count. The last argument of each line equals the block side, which
// gives the time with no rows skipped to compare the others with.
BENCHMARK_CAPTURE(runLeadingRows, inverse16_rows, inverseDct16, 16)->Arg(4)->Arg(16);
BENCHMARK_CAPTURE(runLeadingRows, inverse32_rows, inverseDct32, 32)->Arg(8)->Arg(32);
BENCHMARK_CAPTURE(runLeadingRows, inverse64_rows, inverseDct64, 64)->Arg(8)->Arg(16)->Arg(64);

// The number must be the operation's own block side, because both buffers are sized from it. The
// flag must follow the direction, false for samples into a forward transform and true for
// coefficients into an inverse one; nothing checks either.
BENCHMARK_CAPTURE(runBlock, forward8, forwardDct8, 8, false);
BENCHMARK_CAPTURE(runBlock, inverse8, inverseDct8, 8, true);
BENCHMARK_CAPTURE(runBlock, forward16, forwardDct16, 16, false);
BENCHMARK_CAPTURE(runBlock, inverse16, inverseDct16, 16, true);
BENCHMARK_CAPTURE(runBlock, forward32, forwardDct32, 32, false);
BENCHMARK_CAPTURE(runBlock, inverse32, inverseDct32, 32, true);
BENCHMARK_CAPTURE(runBlock, forward64, forwardDct64, 64, false);
BENCHMARK_CAPTURE(runBlock, inverse64, inverseDct64, 64, true);

BENCHMARK_CAPTURE(runLines, forward8_scalar, dctLines8, 8, false, SimdLevel::kScalar);
BENCHMARK_CAPTURE(runLines, inverse8_scalar, idctLines8, 8, true, SimdLevel::kScalar);
BENCHMARK_CAPTURE(runLines, inverse16_scalar, idctLines16, 16, true, SimdLevel::kScalar);
BENCHMARK_CAPTURE(runLines, forward32_scalar, dctLines32, 32, false, SimdLevel::kScalar);
BENCHMARK_CAPTURE(runLines, inverse32_scalar, idctLines32, 32, true, SimdLevel::kScalar);
BENCHMARK_CAPTURE(runLines, forward64_scalar, dctLines64, 64, false, SimdLevel::kScalar);
BENCHMARK_CAPTURE(runLines, inverse64_scalar, idctLines64, 64, true, SimdLevel::kScalar);
BENCHMARK_CAPTURE(runForward16, forward16_scalar, SimdLevel::kScalar);

BENCHMARK_CAPTURE(runLines, forward8_sse2, dctLines8, 8, false, SimdLevel::kSse2);
BENCHMARK_CAPTURE(runLines, inverse8_sse2, idctLines8, 8, true, SimdLevel::kSse2);
BENCHMARK_CAPTURE(runLines, inverse16_sse2, idctLines16, 16, true, SimdLevel::kSse2);
BENCHMARK_CAPTURE(runLines, forward32_sse2, dctLines32, 32, false, SimdLevel::kSse2);
BENCHMARK_CAPTURE(runLines, inverse32_sse2, idctLines32, 32, true, SimdLevel::kSse2);
BENCHMARK_CAPTURE(runLines, forward64_sse2, dctLines64, 64, false, SimdLevel::kSse2);
BENCHMARK_CAPTURE(runLines, inverse64_sse2, idctLines64, 64, true, SimdLevel::kSse2);
BENCHMARK_CAPTURE(runForward16, forward16_sse2, SimdLevel::kSse2);

BENCHMARK_CAPTURE(runLines, forward8_avx2, dctLines8, 8, false, SimdLevel::kAvx2);
BENCHMARK_CAPTURE(runLines, inverse8_avx2, idctLines8, 8, true, SimdLevel::kAvx2);
BENCHMARK_CAPTURE(runLines, inverse16_avx2, idctLines16, 16, true, SimdLevel::kAvx2);
BENCHMARK_CAPTURE(runLines, forward32_avx2, dctLines32, 32, false, SimdLevel::kAvx2);
BENCHMARK_CAPTURE(runLines, inverse32_avx2, idctLines32, 32, true, SimdLevel::kAvx2);
BENCHMARK_CAPTURE(runLines, forward64_avx2, dctLines64, 64, false, SimdLevel::kAvx2);
BENCHMARK_CAPTURE(runLines, inverse64_avx2, idctLines64, 64, true, SimdLevel::kAvx2);
BENCHMARK_CAPTURE(runForward16, forward16_avx2, SimdLevel::kAvx2);
// The kAvx512 runs cover sides 32 and 64 only.
BENCHMARK_CAPTURE(runLines, forward32_avx512, dctLines32, 32, false, SimdLevel::kAvx512);
BENCHMARK_CAPTURE(runLines, inverse32_avx512, idctLines32, 32, true, SimdLevel::kAvx512);
BENCHMARK_CAPTURE(runLines, forward64_avx512, dctLines64, 64, false, SimdLevel::kAvx512);
BENCHMARK_CAPTURE(runLines, inverse64_avx512, idctLines64, 64, true, SimdLevel::kAvx512);

}  // namespace
}  // namespace tav
