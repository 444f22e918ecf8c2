// SPDX-License-Identifier: Apache-2.0
// Time per block of quantise and dequantise at each block size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "format/quant.h"

namespace tav {
namespace {

// Coefficients of realistic spread: large near DC, small elsewhere.
std::vector<int32_t> sampleCoefficients(int size) {
  // Seeding with the size gives both benchmarks the same coefficients for a given block.
  std::mt19937 rng(static_cast<uint32_t>(size));
  std::vector<int32_t> block(static_cast<size_t>(size) * size);
  for (size_t i = 0; i < block.size(); ++i) {
    // Only index 0 gets the wide range of -16000 to 16000; the others stay within 400 of zero.
    const int spread = i == 0 ? 16000 : 400;
    block[i] = std::uniform_int_distribution<int32_t>(-spread, spread)(rng);
  }
  return block;
}

void BM_Quantise(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  QuantTable table;
  buildQuantTable(table, size, 200, 2);
  const std::vector<int32_t> coefficients = sampleCoefficients(size);
  std::vector<int32_t> levels(coefficients.size());
  for (auto _ : state) {
    // The input is left as it is and the levels are overwritten, so each iteration does the same
    // work.
    quantise(table, coefficients.data(), levels.data());
    benchmark::DoNotOptimize(levels.data());
    benchmark::ClobberMemory();
  }
  // Samples per iteration, scaled by the iterations and inverted over time: an 8x8 block in 32 ns
  // gives 0.5 ns per sample.
  state.counters["ns/sample"] = benchmark::Counter(
      static_cast<double>(coefficients.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Dequantise(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  QuantTable table;
  buildQuantTable(table, size, 200, 2);
  std::vector<int32_t> levels(static_cast<size_t>(size) * size);
  // The levels come from the same table that dequantise uses. The temporary vector lives until the
  // end of this statement, so its pointer holds for the call.
  quantise(table, sampleCoefficients(size).data(), levels.data());
  std::vector<int32_t> dequantised(levels.size());
  for (auto _ : state) {
    dequantise(table, levels.data(), dequantised.data());
    benchmark::DoNotOptimize(dequantised.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns/sample"] = benchmark::Counter(
      static_cast<double>(levels.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The arguments are block sides, so 64 means 4096 coefficients.
BENCHMARK(BM_Quantise)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_Dequantise)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

}  // namespace
}  // namespace tav
