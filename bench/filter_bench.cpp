// SPDX-License-Identifier: Apache-2.0
// Megapixels per second of the pre- and post-filter on a generated 2-megapixel picture.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "filter/post_filter.h"
#include "filter/pre_filter.h"
#include "filter/pre_filter_sweep.h"

namespace tav {
namespace {

// Times the pre-filter's sweeps and the post-filter's planar and interleaved forms on one
// synthetic 1920x1080 picture, built from a fixed seed so that runs can be compared. Each
// benchmark prepares its buffers, sets the OpenMP thread count, runs the timed loop, then puts the
// old count back, since that setting outlives the benchmark. The pre-filter runs start each pass
// from a fresh copy, while the post-filter runs feed their output back in.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Bench-only picture: ramps, hard edges, a textured patch and fine noise, so that the pre-filter's
// branches all run in about the shares a photograph gives them.
std::vector<uint8_t> makePicture(int channels) {
  std::vector<uint8_t> image(size_t(kWidth) * kHeight * size_t(channels));
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The ramp is multiplied, divided and then wrapped to 0..119, and channel c climbs c + 1
        // times as fast. At x = 100, y = 50, c = 1 it is 200 * 2 / 40 = 10, so v is 70 before
        // noise.
        int v = 60 + (x + 2 * y) * (c + 1) / 40 % 120 + noise(rng);
        if ((x / 160 + y / 120) % 3 == 0) v += 70;
        if (x > kWidth / 2 && y > kHeight / 2) v += ((x ^ y) & 15) * 3;
        // The sum can reach 182 + 70 + 45 = 297, which would wrap to 41 without the clamp.
        image[(size_t(y) * kWidth + size_t(x)) * size_t(channels) + size_t(c)] =
            uint8_t(std::clamp(v, 0, 255));
      }
    }
  }
  return image;
}

// Argument 0 means all threads, as the runtime counts them.
int threadsOf(const benchmark::State& state) {
  // Asks for the processor count because omp_get_max_threads would return whatever
  // omp_set_num_threads set last.
  return state.range(0) == 0 ? omp_get_num_procs() : int(state.range(0));
}

void reportMegapixels(benchmark::State& state) {
  // The rate multiplies the picture's 2.0736 megapixels by the iterations and divides by the time:
  // 20 ms a pass gives about 104 MP/s.
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threadsOf(state);
}

void preFilterWith(benchmark::State& state, PreFilterSweep sweep) {
  const std::vector<uint8_t> source = makePicture(3);
  std::vector<uint8_t> image = source;
  const PreFilterParams params = makePreFilterParams(kWidth, kHeight, 3);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threadsOf(state));
  for (auto _ : state) {
    state.PauseTiming();
    // The sweep works in place, so without this copy later passes would time a picture already
    // filtered. The timer is paused to leave the copy out.
    image = source;
    state.ResumeTiming();
    preFilterWithSweep(params, image.data(), sweep);
    benchmark::DoNotOptimize(image.data());
  }
  omp_set_num_threads(saved);
  reportMegapixels(state);
}

void BM_PreFilterWavefront(benchmark::State& state) {
  preFilterWith(state, PreFilterSweep::kWavefront);
}
void BM_PreFilterLanes(benchmark::State& state) { preFilterWith(state, PreFilterSweep::kLanes); }
void BM_PreFilterLanesAvx2(benchmark::State& state) {
  preFilterWith(state, PreFilterSweep::kLanesAvx2);
}
void BM_PreFilterSequential(benchmark::State& state) {
  preFilterWith(state, PreFilterSweep::kSequential);
}

void BM_PostFilterPlanes(benchmark::State& state) {
  const std::vector<uint8_t> luma = makePicture(1);
  // Half the size, rounded up so that an odd side would keep its last column or row; here 960 by
  // 540.
  const int cw = (kWidth + 1) / 2;
  const int ch = (kHeight + 1) / 2;
  std::vector<uint8_t> y = luma;
  std::vector<uint8_t> u(size_t(cw) * size_t(ch), 120);
  std::vector<uint8_t> v(size_t(cw) * size_t(ch), 130);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threadsOf(state));
  // The filter's output is its next input; a sigma filter settles, but the work per pass stays.
  for (auto _ : state) {
    postFilterPlanes(y.data(), u.data(), v.data(), kWidth, kHeight, 3, 10);
    benchmark::DoNotOptimize(y.data());
  }
  omp_set_num_threads(saved);
  reportMegapixels(state);
}

void BM_PostFilterInterleaved(benchmark::State& state) {
  std::vector<uint8_t> image = makePicture(3);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threadsOf(state));
  for (auto _ : state) {
    postFilterInterleaved(image.data(), kWidth, kHeight, 3, 2, 3, 5);
    benchmark::DoNotOptimize(image.data());
  }
  omp_set_num_threads(saved);
  reportMegapixels(state);
}

// One thread on the kernels of each level: plain, SSE2, AVX2 (the argument).
void BM_PostFilterInterleavedPath(benchmark::State& state) {
  std::vector<uint8_t> image = makePicture(3);
  constexpr SimdLevel kArgLevels[] = {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2};
  // The argument indexes kArgLevels, so it must stay within 0..2. The kernels are looked up once,
  // outside the timed loop.
  const PostFilterKernels& kernels = postFilterKernels(kArgLevels[state.range(0)]);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  for (auto _ : state) {
    postFilterInterleaved(image.data(), kWidth, kHeight, 3, 2, 3, 5, kernels);
    benchmark::DoNotOptimize(image.data());
  }
  omp_set_num_threads(saved);
  // Set here and not through reportMegapixels, which would report the level argument as a thread
  // count.
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// Wall-clock time is needed because the default CPU time covers the main thread alone and would
// flatter runs with several threads.
BENCHMARK(BM_PreFilterWavefront)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreFilterLanes)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreFilterLanesAvx2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreFilterSequential)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostFilterPlanes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostFilterInterleaved)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// DenseRange includes both ends, so this gives three runs.
BENCHMARK(BM_PostFilterInterleavedPath)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tav
