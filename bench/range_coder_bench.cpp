// SPDX-License-Identifier: Apache-2.0
// Binary decisions per second through the range coder on a mix like the codec's own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitstream/range_coder.h"

namespace tav {
namespace {

constexpr size_t kDecisions = size_t{1} << 20;
constexpr int kModels = 64;

// Three quarters of the decisions go to 48 models whose bits are skewed (the likely bit
// has p of about 0.9, a 1 for half of them and a 0 for the others), the rest to 16 models
// near even, as signs and run bits are. Every model adapts as it would in the codec.
struct Workload {
  std::vector<uint8_t> bits;
  std::vector<uint8_t> model;
  std::vector<uint8_t> stream;
};

Workload makeWorkload() {
  Workload result;
  std::mt19937_64 rng(2024);
  result.bits.resize(kDecisions);
  result.model.resize(kDecisions);
  for (size_t i = 0; i < kDecisions; ++i) {
    const uint64_t r = rng();
    const bool skewed = (r & 3) != 0;
    const int m = skewed ? static_cast<int>((r >> 2) % 48) : 48 + static_cast<int>((r >> 2) % 16);
    const uint32_t oneIn4096 = skewed ? ((m & 1) ? 3686 : 410) : 2048;
    result.model[i] = static_cast<uint8_t>(m);
    result.bits[i] = ((r >> 20) & 4095) < oneIn4096 ? 1 : 0;
  }
  std::vector<BitModel> models(kModels, kBitModelStart);
  RangeEncoder encoder;
  encoder.start();
  for (size_t i = 0; i < kDecisions; ++i) encoder.encodeBit(result.bits[i], models[result.model[i]]);
  encoder.flush();
  result.stream = encoder.takeBytes();
  return result;
}

void BM_EncodeBit(benchmark::State& state) {
  const Workload w = makeWorkload();
  RangeEncoder encoder;
  for (auto _ : state) {
    std::vector<BitModel> models(kModels, kBitModelStart);
    encoder.start();
    for (size_t i = 0; i < kDecisions; ++i) encoder.encodeBit(w.bits[i], models[w.model[i]]);
    encoder.flush();
    benchmark::DoNotOptimize(encoder.bytes().data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDecisions));
  state.counters["bits_per_decision"] =
      8.0 * static_cast<double>(w.stream.size()) / static_cast<double>(kDecisions);
}
BENCHMARK(BM_EncodeBit);

void BM_DecodeBit(benchmark::State& state) {
  const Workload w = makeWorkload();
  RangeDecoder decoder;
  for (auto _ : state) {
    std::vector<BitModel> models(kModels, kBitModelStart);
    decoder.start(w.stream);
    uint32_t ones = 0;
    for (size_t i = 0; i < kDecisions; ++i) {
      ones += static_cast<uint32_t>(decoder.decodeBit(models[w.model[i]]));
    }
    benchmark::DoNotOptimize(ones);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDecisions));
}
BENCHMARK(BM_DecodeBit);

}  // namespace
}  // namespace tav
