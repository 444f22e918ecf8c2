// SPDX-License-Identifier: Apache-2.0
// Decoder post-filter: a sigma filter over one plane or channel, split over threads by samples;
// the plain and SSE2 kernels and the one init that picks a level's (the AVX2 kernels:
// post_filter_avx2.cpp).
#include "filter/post_filter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/kernel_tables.h"
#include "common/parallel.h"
#include "filter/post_filter_rows.h"

namespace tav {
namespace {

// Below this many samples per thread a parallel region costs more than it saves. The thread count
// changes no byte, only the split.
constexpr size_t kMinSamplesPerThread = 1024;

struct SampleRange {
  size_t begin;
  size_t end;
};

// The source plane: W x H samples lying `step` bytes apart (1 for a plane, the channel count for
// one channel of an interleaved image).
struct Source {
  const uint8_t* samples;
  size_t step;
  int width;
  int height;
  int channel = 0;  // samples - channel is where the pixels start

  int at(int x, int y) const { return samples[(size_t(y) * size_t(width) + size_t(x)) * step]; }
};

// Mean of the samples of the clipped (2R + 1)^2 window that lie within the threshold of the centre.
inline uint8_t sigmaSample(const Source& src, int x, int y, int radius, int threshold) {
  const int centre = src.at(x, y);
  const int top = std::max(0, y - radius);
  const int bottom = std::min(src.height - 1, y + radius);
  const int left = std::max(0, x - radius);
  const int right = std::min(src.width - 1, x + radius);
  int sum = 0;
  int count = 0;
  for (int yy = top; yy <= bottom; ++yy) {
    for (int xx = left; xx <= right; ++xx) {
      const int v = src.at(xx, yy);
      if (std::abs(v - centre) <= threshold) {
        sum += v;
        count += 1;
      }
    }
  }
  // The centre always counts, so count >= 1 and the mean of bytes is a byte.
  return uint8_t(sum / count);
}

// The 3x3 window away from the picture's border, the case of nearly every sample: the same sums in
// the same order as sigmaSample, without the clipping.
inline uint8_t sigmaInner3x3(const uint8_t* centre, size_t step, size_t rowStep, int threshold) {
  const int c = *centre;
  int sum = 0;
  int count = 0;
  const uint8_t* row = centre - rowStep - step;
  for (int dy = 0; dy < 3; ++dy, row += rowStep) {
    for (int dx = 0; dx < 3; ++dx) {
      const int v = row[size_t(dx) * step];
      const bool near = std::abs(v - c) <= threshold;
      sum += near ? v : 0;
      count += near ? 1 : 0;
    }
  }
  return uint8_t(sum / count);
}


// The definition on contiguous rows: sigmaInner3x3 at every sample.
void sigmaRowPlain(const uint8_t* a, const uint8_t* b, const uint8_t* c, int n, int threshold,
                   uint8_t* out) {
  for (int x = 1; x < n - 1; ++x) {
    const int centre = b[x];
    int sum = 0;
    int count = 0;
    for (const uint8_t* row : {a, b, c}) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int v = row[x + dx];
        const bool near = std::abs(v - centre) <= threshold;
        sum += near ? v : 0;
        count += near ? 1 : 0;
      }
    }
    out[x] = uint8_t(sum / count);
  }
}

#if defined(__SSE2__)
// The loop the baseline compiler vectorises.
void sigmaRowSse2(const uint8_t* a, const uint8_t* b, const uint8_t* c, int n, int threshold,
                  uint8_t* out) {
  sigmaRow3x3(a, b, c, n, threshold, out);
}
#endif

template <int Step>
void gatherChannelPlain(const uint8_t* pixels, int channel, int n, uint8_t* row) {
  for (int i = 0; i < n; ++i) row[i] = pixels[size_t(i) * Step + size_t(channel)];
}

template <int Step>
void scatterChannelPlain(const uint8_t* row, size_t n, uint8_t* pixels, int channel) {
  for (size_t i = 0; i < n; ++i) pixels[i * Step + size_t(channel)] = row[i];
}


// Samples [first, first + n) of src (raster numbering) into a contiguous row.
void gatherSamples(const Source& src, size_t first, int n, uint8_t* row,
                   const PostFilterKernels& kernels) {
  const uint8_t* from = src.samples + first * src.step;
  if (src.step == 1) {
    std::memcpy(row, from, size_t(n));
    return;
  }
  if (src.step == 3 || src.step == 4)
    return kernels.gather[src.step - 3](from - src.channel, src.channel, n, row);
  for (int i = 0; i < n; ++i) row[i] = from[size_t(i) * src.step];
}

// Whole source rows y - 1, y and y + 1 gathered into contiguous rows, kept while the next
// row of the same range moves them on by one, so that each row is gathered about once.
struct RowCache {
  std::vector<uint8_t> bytes;  // three rows, then the output row
  int centre = -2;             // the row y held, or none
};

// The interior samples [xBegin, xEnd) (1 <= xBegin, xEnd <= W - 1) of inner row y on a vector
// path, from the cached rows.
void sigmaInnerRowVector(const Source& src, int y, int xBegin, int xEnd, int threshold,
                         uint8_t* dst, RowCache& cache, const PostFilterKernels& kernels) {
  const size_t w = size_t(src.width);
  cache.bytes.resize(w * 4);
  uint8_t* rows = cache.bytes.data();
  if (cache.centre == y - 1) {
    std::memmove(rows, rows + w, 2 * w);
    gatherSamples(src, size_t(y + 1) * w, src.width, rows + 2 * w, kernels);
  } else if (cache.centre != y) {
    for (int r = 0; r < 3; ++r)
      gatherSamples(src, size_t(y - 1 + r) * w, src.width, rows + size_t(r) * w, kernels);
  }
  cache.centre = y;
  const int n = xEnd - xBegin + 2;
  const size_t from = size_t(xBegin - 1);
  uint8_t* out = rows + 3 * w;
  kernels.sigmaRow(rows + from, rows + w + from, rows + 2 * w + from, n, threshold, out);
  std::memcpy(dst + size_t(y) * w + size_t(xBegin), out + 1, size_t(n - 2));
}

// Filters samples [range.begin, range.end) of src (raster numbering) into dst[range.begin ..].
void sigmaRange(const Source& src, int radius, int threshold, uint8_t* dst, SampleRange range,
                const PostFilterKernels& kernels) {
  RowCache rows;  // the gathered rows of the vector path
  const size_t w = size_t(src.width);
  const size_t rowStep = w * src.step;
  size_t i = range.begin;
  while (i < range.end) {
    const int y = int(i / w);
    const int xBegin = int(i % w);
    const size_t rowEnd = std::min(range.end, (size_t(y) + 1) * w);
    const int xEnd = xBegin + int(rowEnd - i);
    const bool innerRow = radius == 1 && y > 0 && y < src.height - 1;
    if (innerRow && kernels.level != SimdLevel::kScalar) {
      const int innerBegin = std::max(xBegin, 1);
      const int innerEnd = std::min(xEnd, src.width - 1);
      for (int x = xBegin; x < std::min(innerBegin, xEnd); ++x)
        dst[size_t(y) * w + size_t(x)] = sigmaSample(src, x, y, radius, threshold);
      if (innerBegin < innerEnd)
        sigmaInnerRowVector(src, y, innerBegin, innerEnd, threshold, dst, rows, kernels);
      for (int x = std::max(innerEnd, xBegin); x < xEnd; ++x)
        dst[size_t(y) * w + size_t(x)] = sigmaSample(src, x, y, radius, threshold);
      i = rowEnd;
      continue;
    }
    for (int x = xBegin; x < xEnd; ++x) {
      const size_t at = size_t(y) * w + size_t(x);
      if (innerRow && x > 0 && x < src.width - 1) {
        dst[at] = sigmaInner3x3(src.samples + at * src.step, src.step, rowStep, threshold);
      } else {
        dst[at] = sigmaSample(src, x, y, radius, threshold);
      }
    }
    i = rowEnd;
  }
}

// One filtering pass into a temporary and its copy-back, each split over plain threads the same
// way; every read of the first region sees unfiltered samples, so no thread count changes
// a byte. The result lands at `target`, src.step bytes per sample.
void filterPass(const Source& src, int window, int threshold, uint8_t* target,
                const PostFilterKernels& kernels, int workers = 0) {
  if (src.samples == nullptr || src.width <= 0 || src.height <= 0) return;
  const int radius = window / 2;
  // Radius 0 leaves every sample as it is; a negative threshold would exclude even the centre.
  if (radius <= 0 || threshold < 0) return;
  const size_t total = size_t(src.width) * size_t(src.height);
  std::vector<uint8_t> filtered(total);
  uint8_t* const tmp = filtered.data();
  const auto count = static_cast<ptrdiff_t>(total);
  const auto rangeOf = [](ptrdiff_t begin, ptrdiff_t end) {
    return SampleRange{static_cast<size_t>(begin), static_cast<size_t>(end)};
  };
  parallelRanges(count, kMinSamplesPerThread, [&](int, ptrdiff_t begin, ptrdiff_t end) {
    sigmaRange(src, radius, threshold, tmp, rangeOf(begin, end), kernels);
  }, workers);
  parallelRanges(count, kMinSamplesPerThread, [&](int, ptrdiff_t begin, ptrdiff_t end) {
    const SampleRange range = rangeOf(begin, end);
    if (src.step == 1) {
      std::memcpy(target + range.begin, tmp + range.begin, range.end - range.begin);
    } else if (src.step == 3 || src.step == 4) {
      // Whole pixels of this range only: other threads write the pixels of theirs.
      uint8_t* pixels = target - src.channel + range.begin * src.step;
      kernels.scatter[src.step - 3](tmp + range.begin, range.end - range.begin, pixels,
                                    src.channel);
    } else {
      for (size_t i = range.begin; i < range.end; ++i) target[i * src.step] = tmp[i];
    }
  }, workers);
}

}  // namespace

void postfilter::fillKernelsPlain(PostFilterKernels& k) {
  k.sigmaRow = &sigmaRowPlain;
  k.gather[0] = &gatherChannelPlain<3>;
  k.gather[1] = &gatherChannelPlain<4>;
  k.scatter[0] = &scatterChannelPlain<3>;
  k.scatter[1] = &scatterChannelPlain<4>;
}

void postfilter::fillKernelsSse2(PostFilterKernels& k) {
#if defined(__SSE2__)
  k.sigmaRow = &sigmaRowSse2;
#else
  (void)k;
#endif
}

const PostFilterKernels& postFilterKernels(SimdLevel level) {
  static const auto tables = buildKernelTables<PostFilterKernels>(
      {&postfilter::fillKernelsPlain, &postfilter::fillKernelsSse2, nullptr,
       &postfilter::fillKernelsAvx2, nullptr});
  return tables[static_cast<size_t>(level)];
}

const PostFilterKernels& postFilterKernels() {
  // Read once: the environment does not change a byte, only speed.
  static const PostFilterKernels& kernels = postFilterKernels(simdLevel());
  return kernels;
}

void postFilterPlane(uint8_t* plane, int width, int height, int window, int threshold,
                     const PostFilterKernels& kernels, int workers) {
  filterPass(Source{plane, 1, width, height}, window, threshold, plane, kernels, workers);
}

void postFilterPlanes(uint8_t* yPlane, uint8_t* uPlane, uint8_t* vPlane, int width, int height,
                      int window, int threshold, int workers) {
  if (width <= 0 || height <= 0) return;
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  const PostFilterKernels& kernels = postFilterKernels();
  postFilterPlane(yPlane, width, height, window, threshold, kernels, workers);
  postFilterPlane(uPlane, chromaWidth, chromaHeight, window, threshold, kernels, workers);
  postFilterPlane(vPlane, chromaWidth, chromaHeight, window, threshold, kernels, workers);
}

void postFilterInterleaved(uint8_t* image, int width, int height, int channels, int channel,
                           int window, int threshold, const PostFilterKernels& kernels) {
  if (image == nullptr || channels <= 0 || channel < 0 || channel >= channels) return;
  filterPass(Source{image + channel, size_t(channels), width, height, channel}, window,
             threshold, image + channel, kernels);
}

}  // namespace tav
