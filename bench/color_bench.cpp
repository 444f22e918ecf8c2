// SPDX-License-Identifier: Apache-2.0
// Megapixels per second of the colour conversion on each path (plain, SSE2, AVX2); run it
// with OMP_NUM_THREADS=1 for one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "color/color_convert.h"

namespace tav {
namespace {

// Times three colour conversions on a 1920x1080 buffer of random bytes: whole pictures from YUV to
// RGB and back, and rows of planes with half-height chroma. Each benchmark prepares its buffers
// and picks its kernels before the timed loop, so only the conversion is measured, and then
// reports its rate through the same counter. The two whole-picture runs work in place, so each
// iteration converts the output of the one before.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<uint8_t> randomPicture() {
  // The fixed seed gives the same bytes on each run, so the levels are compared on equal input.
  std::mt19937 random(3);
  std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 3);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The first argument: 0 the plain kernels, 1 SSE2, 2 AVX2.
constexpr SimdLevel kArgLevels[] = {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2};

void reportMegapixels(benchmark::State& state) {
  // The counter is given the megapixels of one iteration, 2.0736, and the library multiplies by
  // the iterations and divides by the time: 100 iterations in 0.1 s show 2073.6.
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// The first argument is the level; matrix 0 (full range) and 1 (limited range, the expansions).
void BM_YuvToRgb(benchmark::State& state) {
  std::vector<uint8_t> image = randomPicture();
  const ColorKernels& kernels = colorKernels(kArgLevels[state.range(0)]);
  const auto matrix = static_cast<unsigned>(state.range(1));
  for (auto _ : state) {
    yuvToRgbImage(image.data(), kWidth, kHeight, 3, matrix, kernels);
    benchmark::DoNotOptimize(image.data());
  }
  reportMegapixels(state);
}

void BM_RgbToYuv(benchmark::State& state) {
  std::vector<uint8_t> image = randomPicture();
  const ColorKernels& kernels = colorKernels(kArgLevels[state.range(0)]);
  const auto matrix = static_cast<unsigned>(state.range(1));
  for (auto _ : state) {
    rgbToYuvImage(image.data(), kWidth, kHeight, 3, matrix, kernels);
    benchmark::DoNotOptimize(image.data());
  }
  reportMegapixels(state);
}

void BM_YuvRowsHalfChroma(benchmark::State& state) {
  const std::vector<uint8_t> planes = randomPicture();
  std::vector<uint8_t> image(planes.size());
  const ColorKernels& kernels = colorKernels(kArgLevels[state.range(0)]);
  const auto matrix = static_cast<unsigned>(state.range(1));
  for (auto _ : state) {
    // The random buffer is read as three full-size planes. Two picture rows share one chroma row:
    // rows 0 and 1 read chroma row 0, rows 1078 and 1079 read row 539, so the lower half of each
    // chroma plane stays unread.
    for (int y = 0; y < kHeight; ++y)
      yuvRowToRgbHalfChroma(planes.data() + size_t(y) * kWidth,
                            planes.data() + size_t(kHeight) * kWidth + size_t(y / 2) * kWidth,
                            planes.data() + size_t(2 * kHeight) * kWidth + size_t(y / 2) * kWidth,
                            kWidth, matrix, 3, image.data() + size_t(y) * kWidth * 3, kernels);
    benchmark::DoNotOptimize(image.data());
  }
  reportMegapixels(state);
}

// Three levels times two matrices make six runs of each benchmark.
BENCHMARK(BM_YuvRowsHalfChroma)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YuvToRgb)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbToYuv)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tav
