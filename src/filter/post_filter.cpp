// Decoder post-filter: a sigma filter over one plane or channel, split over threads by samples.
#include "filter/post_filter.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/plain_path.h"

namespace tav {
namespace {

// Below this many samples per thread a parallel region costs more than it saves. The thread count
// changes no byte, only the split.
constexpr size_t kMinSamplesPerThread = 1024;

struct SampleRange {
  size_t begin;
  size_t end;
};

// Thread t's share of `total` samples in raster order: contiguous ranges, the first total % n of
// them one sample longer.
SampleRange shareOf(size_t total, int threads, int t) {
  const size_t n = size_t(threads);
  const size_t index = size_t(t);
  const size_t q = total / n;
  const size_t r = total % n;
  if (index < r) {
    const size_t begin = index * (q + 1);
    return {begin, begin + q + 1};
  }
  const size_t begin = index * q + r;
  return {begin, begin + q};
}

// The source plane: W x H samples lying `step` bytes apart (1 for a plane, the channel count for
// one channel of an interleaved image).
struct Source {
  const uint8_t* samples;
  size_t step;
  int width;
  int height;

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

// The mean of at most nine bytes: sum <= 255 * count and 1 <= count <= 9, where the correctly
// rounded single-precision quotient truncates to the integer one (a remainder leaves it at least
// 1/9 below the next integer, far more than its rounding error). Checked on every pair below.
[[gnu::always_inline]] constexpr int meanOf(int sum, int count) {
  return int(float(sum) / float(count));
}
constexpr bool meansAgree() {
  for (int count = 1; count <= 9; ++count)
    for (int sum = 0; sum <= 255 * count; ++sum)
      if (meanOf(sum, count) != sum / count) return false;
  return true;
}
static_assert(meansAgree(), "the float mean must equal the integer one for every 3x3 window");

// Samples 1 .. n - 2 of the middle row b, rows a and c above and below, all contiguous: one loop
// the compiler vectorises, with the sums of sigmaInner3x3.
[[gnu::always_inline]] inline void sigmaRow3x3(const uint8_t* a, const uint8_t* b,
                                               const uint8_t* c, int n, int threshold,
                                               uint8_t* out) {
  for (int x = 1; x < n - 1; ++x) {
    const int centre = b[x];
    int sum = 0;
    int count = 0;
    // Written out in the window's raster order so that the loop over x vectorises.
    const int v[9] = {a[x - 1], a[x], a[x + 1], b[x - 1], b[x], b[x + 1], c[x - 1], c[x], c[x + 1]};
    for (int k = 0; k < 9; ++k) {
      const bool near = std::abs(v[k] - centre) <= threshold;
      sum += near ? v[k] : 0;
      count += near ? 1 : 0;
    }
    out[x] = uint8_t(meanOf(sum, count));
  }
}

#if defined(__x86_64__)
#define TAV_POST_AVX2 1
[[gnu::target("avx2"), gnu::noinline]] void sigmaRow3x3Avx2(const uint8_t* a, const uint8_t* b,
                                                            const uint8_t* c, int n,
                                                            int threshold, uint8_t* out) {
  sigmaRow3x3(a, b, c, n, threshold, out);
}
inline bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }
#else
#define TAV_POST_AVX2 0
#endif

[[gnu::noinline]] void sigmaRow3x3Sse2(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                       int n, int threshold, uint8_t* out) {
  sigmaRow3x3(a, b, c, n, threshold, out);
}

void sigmaRow3x3On(PostFilterPath path, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                   int n, int threshold, uint8_t* out) {
#if TAV_POST_AVX2
  if (path == PostFilterPath::kAvx2 && cpuHasAvx2()) return sigmaRow3x3Avx2(a, b, c, n, threshold, out);
#endif
  (void)path;
  sigmaRow3x3Sse2(a, b, c, n, threshold, out);
}

PostFilterPath readPostFilterPath() {
  if (plainPathForced()) return PostFilterPath::kPlain;
#if TAV_POST_AVX2
  if (cpuHasAvx2()) return PostFilterPath::kAvx2;
#endif
  return PostFilterPath::kSse2;
}

// The interior samples [xBegin, xEnd) (1 <= xBegin, xEnd <= W - 1) of inner row y on a vector
// path: the three rows' samples from xBegin - 1 to xEnd are first gathered into contiguous rows.
void sigmaInnerRowVector(const Source& src, int y, int xBegin, int xEnd, int threshold,
                         uint8_t* dst, std::vector<uint8_t>& rows, PostFilterPath path) {
  const int n = xEnd - xBegin + 2;
  rows.resize(size_t(n) * 4);
  uint8_t* out = rows.data() + size_t(n) * 3;
  for (int r = 0; r < 3; ++r) {
    uint8_t* row = rows.data() + size_t(n) * size_t(r);
    const uint8_t* from = src.samples + (size_t(y - 1 + r) * size_t(src.width) +
                                         size_t(xBegin - 1)) * src.step;
    if (src.step == 1) {
      std::memcpy(row, from, size_t(n));
    } else {
      for (int i = 0; i < n; ++i) row[i] = from[size_t(i) * src.step];
    }
  }
  sigmaRow3x3On(path, rows.data(), rows.data() + n, rows.data() + 2 * n, n, threshold, out);
  std::memcpy(dst + size_t(y) * size_t(src.width) + size_t(xBegin), out + 1, size_t(n - 2));
}

// Filters samples [range.begin, range.end) of src (raster numbering) into dst[range.begin ..].
void sigmaRange(const Source& src, int radius, int threshold, uint8_t* dst, SampleRange range,
                PostFilterPath path) {
  std::vector<uint8_t> rows;  // the gathered rows of the vector path
  const size_t w = size_t(src.width);
  const size_t rowStep = w * src.step;
  size_t i = range.begin;
  while (i < range.end) {
    const int y = int(i / w);
    const int xBegin = int(i % w);
    const size_t rowEnd = std::min(range.end, (size_t(y) + 1) * w);
    const int xEnd = xBegin + int(rowEnd - i);
    const bool innerRow = radius == 1 && y > 0 && y < src.height - 1;
    if (innerRow && path != PostFilterPath::kPlain) {
      const int innerBegin = std::max(xBegin, 1);
      const int innerEnd = std::min(xEnd, src.width - 1);
      for (int x = xBegin; x < std::min(innerBegin, xEnd); ++x)
        dst[size_t(y) * w + size_t(x)] = sigmaSample(src, x, y, radius, threshold);
      if (innerBegin < innerEnd)
        sigmaInnerRowVector(src, y, innerBegin, innerEnd, threshold, dst, rows, path);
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

// One filtering pass into a temporary and its copy-back, each a parallel region over the same
// sample split; every read of the first region sees unfiltered samples, so no thread count changes
// a byte. The result lands at `target`, src.step bytes per sample.
void filterPass(const Source& src, int window, int threshold, uint8_t* target,
                PostFilterPath path) {
  if (src.samples == nullptr || src.width <= 0 || src.height <= 0) return;
  const int radius = window / 2;
  // Radius 0 leaves every sample as it is; a negative threshold would exclude even the centre.
  if (radius <= 0 || threshold < 0) return;
  const size_t total = size_t(src.width) * size_t(src.height);
  std::vector<uint8_t> filtered(total);
  uint8_t* const tmp = filtered.data();
  const int threads =
      int(std::clamp<size_t>(total / kMinSamplesPerThread, 1, size_t(omp_get_max_threads())));
#pragma omp parallel num_threads(threads)
  {
    const SampleRange range = shareOf(total, omp_get_num_threads(), omp_get_thread_num());
    sigmaRange(src, radius, threshold, tmp, range, path);
  }
#pragma omp parallel num_threads(threads)
  {
    const SampleRange range = shareOf(total, omp_get_num_threads(), omp_get_thread_num());
    if (src.step == 1) {
      std::memcpy(target + range.begin, tmp + range.begin, range.end - range.begin);
    } else {
      for (size_t i = range.begin; i < range.end; ++i) target[i * src.step] = tmp[i];
    }
  }
}

}  // namespace

PostFilterPath defaultPostFilterPath() {
  // Read-only after the first call: the environment does not change a byte, only speed.
  static const PostFilterPath path = readPostFilterPath();
  return path;
}

void postFilterPlane(uint8_t* plane, int width, int height, int window, int threshold,
                     PostFilterPath path) {
  filterPass(Source{plane, 1, width, height}, window, threshold, plane, path);
}

void postFilterPlanes(uint8_t* yPlane, uint8_t* uPlane, uint8_t* vPlane, int width, int height,
                      int window, int threshold) {
  if (width <= 0 || height <= 0) return;
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  postFilterPlane(yPlane, width, height, window, threshold);
  postFilterPlane(uPlane, chromaWidth, chromaHeight, window, threshold);
  postFilterPlane(vPlane, chromaWidth, chromaHeight, window, threshold);
}

void postFilterInterleaved(uint8_t* image, int width, int height, int channels, int channel,
                           int window, int threshold, PostFilterPath path) {
  if (image == nullptr || channels <= 0 || channel < 0 || channel >= channels) return;
  filterPass(Source{image + channel, size_t(channels), width, height}, window, threshold,
             image + channel, path);
}

}  // namespace tav
