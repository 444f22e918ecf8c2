// SPDX-License-Identifier: Apache-2.0
// Encoder pre-filter: Sobel gradients, then one in-place sweep of luma blends and chroma pulls.
// This file holds the plain sweep, which defines the result, with its parameters, and the entry
// point, which picks the sweep to run and its kernels; the fast sweeps give the same bytes.
#include "filter/pre_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/cpu.h"
#include "common/parallel.h"
#include "filter/pre_filter_gradients.h"
#include "filter/pre_filter_kernels.h"
#include "filter/pre_filter_sweep.h"
#include "filter/pre_filter_tables.h"

namespace tav {
namespace {

using namespace prefilter;

// Sobel gradients of every inner sample, handed to store(i, gx, gy).
template <typename Store>
void forEachGradient(const Picture& pic, const Store& store) {
  const int w = pic.width;
  const int h = pic.height;
  const ptrdiff_t rowsPerPart = std::max<ptrdiff_t>(1, kMinGradientSamplesPerThread / size_t(w));
  parallelRanges(h - 2, rowsPerPart, [&](int, ptrdiff_t begin, ptrdiff_t end) {
    for (int y = int(begin) + 1; y < int(end) + 1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        const int tl = pic.lumaAt(x - 1, y - 1), t = pic.lumaAt(x, y - 1),
                  tr = pic.lumaAt(x + 1, y - 1);
        const int l = pic.lumaAt(x - 1, y), r = pic.lumaAt(x + 1, y);
        const int bl = pic.lumaAt(x - 1, y + 1), b = pic.lumaAt(x, y + 1),
                  br = pic.lumaAt(x + 1, y + 1);
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        store(i, (tr + 2 * r + br) - (tl + 2 * l + bl), (tl + 2 * t + tr) - (bl + 2 * b + br));
      }
    }
  }, pic.workers);
}

// 3x3 bilateral average of the current luma around (x, y); v is the centre.
int bilateral(const PreFilterParams& p, const SweepConstants& k, const Picture& pic, int x, int y,
              int v) {
  int z[9];
  for (int i = 0; i < 9; ++i) z[i] = pic.lumaAt(x - 1 + i % 3, y - 1 + i / 3);
  int mn = z[0];
  int mx = z[0];
  for (int i = 1; i < 9; ++i) {
    mn = std::min(mn, z[i]);
    mx = std::max(mx, z[i]);
  }
  const float q = std::exp(k.contrastScale * float(mn - mx));
  // Nine terms summed in kernel order; the order is part of the result in single precision.
  float weightSum = 0.0f;
  float sampleSum = 0.0f;
  for (int i = 0; i < 9; ++i) {
    float weight;
    if (i == 4) {
      weight = p.rangeTable[0] * p.spatialKernel[4] * q;
    } else {
      // At most 193 with the driver's strength; the limit only guards other parameter sets.
      const int index = std::min(int(k.rangeScale * float(std::abs(z[i] - v))), 255);
      weight = p.rangeTable[size_t(index)] * p.spatialKernel[size_t(i)] * q;
    }
    weightSum += weight;
    sampleSum += weight * float(z[i]);
  }
  // Only a window of very high contrast (at least 173 levels) drives the sum this low.
  if (!(weightSum > 0.000001f)) return v;
  return clampByte(int(sampleSum / weightSum + 0.5f));
}

// The index into kDirections of the gradient's direction (0 for no gradient).
int directionIndex(int gx, int gy) {
  if (gx == 0 && gy == 0) return 0;
  const int ax = std::abs(gx);
  const int ay = std::abs(gy);
  int angle;  // pseudo-angle in 0..512
  if (ay < ax) {
    const int g = ay * 256 / ax;
    angle = gy <= 0 ? 512 - g : g;
  } else {
    const int g = ax * 256 / ay;
    angle = gx <= 0 ? g + 256 : 256 - g;
  }
  return ((angle + 32) >> 6) & 7;
}

// The nudge of v toward its four neighbours along the gradient direction.
int directional(const SweepConstants& k, const Picture& pic, int x, int y, int v, int gx, int gy) {
  return directionalAlong(k, pic, x, y, v, kDirections[directionIndex(gx, gy)]);
}

// The new luma byte at (x, y) from the current picture and the sample's unfiltered gradient;
// smoothOf(v) gives the bilateral average around (x, y).
template <typename Bilateral>
int filteredLuma(const PreFilterParams& p, const SweepConstants& k, const Picture& pic, int x,
                 int y, int gx, int gy, const Bilateral& smoothOf) {
  const int v = pic.lumaAt(x, y);
  const int b = std::abs(gx) + std::abs(gy);
  const float a = std::min(float(b) / k.highGradient, 1.0f);
  const float keep = (1.0f - a) * p.keepFlat + a * p.keepEdge;
  int g;
  if (b < p.lowGradient) {
    g = smoothOf(v);
  } else if (b < p.highGradient) {
    const float t = float(b - p.lowGradient) / k.gradientSpan;
    const int smooth = smoothOf(v);
    const int along = directional(k, pic, x, y, v, gx, gy);
    g = int((1.0f - t) * float(smooth) + 0.5f + t * float(along));
  } else {
    g = directional(k, pic, x, y, v, gx, gy);
  }
  return clampByte(int((1.0f - keep) * float(g) + keep * float(v) + 0.5f));
}

// The plain in-place sweep, read as the format describes it: it defines the result.
void sweepSequential(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                     const Gradient* gx, const Gradient* gy) {
  const int w = pic.width;
  const int h = pic.height;
  const int chroma[2] = {p.chromaChannelA, p.chromaChannelB};
  for (int y = 2; y < h - 2; ++y) {
    for (int x = 2; x < w - 2; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      const size_t at = pic.offset(x, y);
      auto smooth = [&](int v) { return bilateral(p, k, pic, x, y, v); };
      pic.bytes[at + pic.luma] = uint8_t(filteredLuma(p, k, pic, x, y, gx[i], gy[i], smooth));
      for (const int c : chroma) {
        int box = 0;
        for (int yy = y - 2; yy <= y + 2; ++yy) {
          const int row = std::clamp(yy, 0, h - 1);
          for (int xx = x - 2; xx <= x + 2; ++xx) {
            box += pic.bytes[pic.offset(std::min(xx, w - 1), row) + c];
          }
        }
        pic.bytes[at + c] = blendChroma(k, box, pic.bytes[at + c]);
      }
    }
  }
}

}  // namespace

PreFilterParams makePreFilterParams(int width, int height, int channels) {
  PreFilterParams p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  // e^(-k^2 / (2 * 20^2)) with k^2 taken to float first, as the format's table is built.
  p.rangeTable[0] = 1.0f;
  for (int k = 1; k < 256; ++k) p.rangeTable[size_t(k)] = std::exp(float(k * k) * -0.00125f);
  // e^(-d^2 / 4.5) for squared distances 2 (corners), 1 (edges) and 0 (centre), rounded to float.
  constexpr float kCorner = 0.6411803960800171f;
  constexpr float kEdge = 0.8007373809814453f;
  p.spatialKernel = {kCorner, kEdge, kCorner, kEdge, 1.0f, kEdge, kCorner, kEdge, kCorner};
  return p;
}

namespace {

bool isLaneSweep(PreFilterSweep sweep) {
  return sweep == PreFilterSweep::kLanes || sweep == PreFilterSweep::kLanesAvx2;
}

// The pre-filter's one look at the processor: the kernels of a run of the sweep asked for, or of
// the default sweep. A sweep asked for by name runs wherever the processor has what it needs, so
// that the tests hold every one to the plain sweep under TAV_FORCE_SCALAR too; a lane sweep the
// processor cannot run becomes the wavefront. The first pass's loops follow simdLevel(), which
// the switch brings down to their baseline copies.
PreFilterKernels preFilterKernels(std::optional<PreFilterSweep> asked) {
  const SimdLevel level = simdLevel();
  PreFilterKernels kernels{};
  if (asked) {
    kernels.sweep = *asked;
  } else if (plainPathForced()) {
    kernels.sweep = PreFilterSweep::kSequential;
  } else {
    kernels.sweep = level >= SimdLevel::kAvx2 ? PreFilterSweep::kLanes : PreFilterSweep::kWavefront;
  }
  kernels.gradients = {&sobelRowDefault, &packGradientsDefault};
#if defined(__x86_64__)
  const CpuFeatures& cpu = cpuFeatures();
  if (level >= SimdLevel::kAvx2) kernels.gradients = {&sobelRowAvx2, &packGradientsAvx2};
  if (isLaneSweep(kernels.sweep) && cpu.avx2) {
    const bool wide = kernels.sweep == PreFilterSweep::kLanes && cpu.avx512f;
    kernels.laneSteps = wide ? laneStepsAvx512() : laneStepsAvx2();
    kernels.laneCopyIn = &laneCopyInGathered;
    return kernels;
  }
#endif
#if defined(__wasm_simd128__)
  // WebAssembly's SIMD128 build: the lane sweep, on vectors of four lanes.
  if (!asked && !plainPathForced()) kernels.sweep = PreFilterSweep::kLanes;
  if (isLaneSweep(kernels.sweep)) {
    kernels.laneSteps = laneStepsSimd128();
    kernels.laneCopyIn = &laneCopyInColumns;
    return kernels;
  }
#endif
  if (isLaneSweep(kernels.sweep)) kernels.sweep = PreFilterSweep::kWavefront;
  return kernels;
}

void preFilterWith(const PreFilterParams& params, uint8_t* image, const PreFilterKernels& kernels) {
  // Pass 2 touches only rows and columns 2 .. size - 3.
  if (image == nullptr || params.width <= 4 || params.height <= 4) return;
  const Picture pic{image, params.width, params.height, params.channels, params.lumaChannel,
                    params.workers};
  const size_t samples = size_t(params.width) * size_t(params.height);
  const SweepConstants k = makeSweepConstants(params);
  if (kernels.sweep == PreFilterSweep::kSequential) {
    std::vector<Gradient> gx(samples);
    std::vector<Gradient> gy(samples);
    forEachGradient(pic, [&](size_t i, int x, int y) {
      gx[i] = Gradient(x);
      gy[i] = Gradient(y);
    });
    sweepSequential(params, k, pic, gx.data(), gy.data());
    return;
  }
  if (isLaneSweep(kernels.sweep) && laneKernelHandles(params, k)) {
    // The lane sweep works out each band's gradients itself, just before it needs them.
    sweepLanes(params, k, pic, kernels);
    return;
  }
  // The sweeps only read inner samples, so the border entries may stay unset. The buffer comes
  // from malloc, not new: the program backs new's large blocks with huge pages, which the kernel
  // faults in whole, one thread at a time, while every thread of the first pass writes this one
  // at once (on small pages they fault in parallel: 8 ms -> 2.5 ms for 5 MP on 15 threads).
  const std::unique_ptr<PackedGradient[], FreeDeleter> gradients(
      static_cast<PackedGradient*>(std::malloc(samples * sizeof(PackedGradient))));
  if (gradients == nullptr) throw std::bad_alloc();
  packedGradientsFast(kernels.gradients, pic, gradients.get());
  sweepWavefront(params, k, pic, gradients.get());
}

}  // namespace

PreFilterSweep defaultPreFilterSweep() { return preFilterKernels(std::nullopt).sweep; }

void packGradientsFast(const int16_t* gx, const int16_t* gy, size_t n, uint16_t* out) {
  preFilterKernels(PreFilterSweep::kWavefront).gradients.packGradients(gx, gy, n, out);
}

void preFilterWithSweep(const PreFilterParams& params, uint8_t* image, PreFilterSweep sweep) {
  preFilterWith(params, image, preFilterKernels(sweep));
}

void preFilter(const PreFilterParams& params, uint8_t* image) {
  preFilterWith(params, image, preFilterKernels(std::nullopt));
}

}  // namespace tav
