// SPDX-License-Identifier: Apache-2.0
// Decoder post-filter: a sigma filter over one plane or channel, split over threads by samples.
#include "filter/post_filter.h"


#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/cpu.h"
#include "common/parallel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
// floor(sum / count) as the high half of sum * kMeanFactor[count] for 2 <= count <= 9 and
// sum <= 255 * count: the factor's excess over 65536 / count adds less than 2295 / 65536 to
// the quotient, under the 1 / count that a remainder leaves below the next integer. A count
// of 1 (only the centre near) has the factor 0 and takes the sum itself.
constexpr uint16_t kMeanFactor[16] = {0,    0,    32768, 21846, 16384, 13108, 10923, 9363,
                                      8192, 7282, 0,     0,     0,     0,     0,     0};
constexpr bool factorsAgree() {
  for (int count = 2; count <= 9; ++count)
    for (int sum = 0; sum <= 255 * count; ++sum)
      if ((sum * int(kMeanFactor[count])) >> 16 != sum / count) return false;
  return true;
}
static_assert(factorsAgree(), "the factor mean must equal the integer one for every window");

// sigmaRow3x3 on 32 samples at a time in bytes: |v - centre| from two saturating differences,
// the count in bytes, the sums in 16 bits, the mean through kMeanFactor. The rest of the row
// goes through sigmaRow3x3.
[[gnu::target("avx2"), gnu::noinline]] void sigmaRow3x3Avx2(const uint8_t* a, const uint8_t* b,
                                                            const uint8_t* c, int n,
                                                            int threshold, uint8_t* out) {
  // Every difference of bytes is at most 255, so a larger threshold admits all of them.
  const __m256i limit = _mm256_set1_epi8(char(uint8_t(std::min(threshold, 255))));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  alignas(16) uint8_t lowBytes[16];
  alignas(16) uint8_t highBytes[16];
  for (int i = 0; i < 16; ++i) {
    lowBytes[i] = uint8_t(kMeanFactor[i] & 0xFF);
    highBytes[i] = uint8_t(kMeanFactor[i] >> 8);
  }
  const __m256i factorLow =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lowBytes)));
  const __m256i factorHigh =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(highBytes)));
  const uint8_t* rows[3] = {a, b, c};
  int x = 1;
  for (; x + 33 <= n; x += 32) {
    const __m256i centre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
    __m256i count = zero;
    __m256i sumLow = zero;
    __m256i sumHigh = zero;
    for (const uint8_t* row : rows) {
      for (int dx = -1; dx <= 1; ++dx) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + dx));
        const __m256i d = _mm256_or_si256(_mm256_subs_epu8(v, centre), _mm256_subs_epu8(centre, v));
        const __m256i near = _mm256_cmpeq_epi8(_mm256_min_epu8(d, limit), d);
        count = _mm256_sub_epi8(count, near);
        const __m256i kept = _mm256_and_si256(v, near);
        sumLow = _mm256_add_epi16(sumLow, _mm256_unpacklo_epi8(kept, zero));
        sumHigh = _mm256_add_epi16(sumHigh, _mm256_unpackhi_epi8(kept, zero));
      }
    }
    const __m256i low = _mm256_shuffle_epi8(factorLow, count);
    const __m256i high = _mm256_shuffle_epi8(factorHigh, count);
    const __m256i alone = _mm256_cmpeq_epi8(count, one);
    const __m256i meanLow =
        _mm256_add_epi16(_mm256_mulhi_epu16(sumLow, _mm256_unpacklo_epi8(low, high)),
                         _mm256_and_si256(sumLow, _mm256_unpacklo_epi8(alone, alone)));
    const __m256i meanHigh =
        _mm256_add_epi16(_mm256_mulhi_epu16(sumHigh, _mm256_unpackhi_epi8(low, high)),
                         _mm256_and_si256(sumHigh, _mm256_unpackhi_epi8(alone, alone)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(meanLow, meanHigh));
  }
  // The last samples: the same window sums on the row shifted to start at x - 1.
  if (x < n - 1) sigmaRow3x3(a + x - 1, b + x - 1, c + x - 1, n - x + 1, threshold, out + x - 1);
}
inline bool cpuHasAvx2() { return cpuFeatures().avx2; }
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

#if TAV_POST_AVX2
// Byte b of the 16-byte piece k of sixteen pixels of Step bytes holds byte (16k + b) % Step of
// pixel (16k + b) / Step: index[channel][k] brings that pixel's sample of `channel` to byte b
// (0x80 elsewhere, whose top bit also marks the bytes a blend keeps), and
// pick[channel][k] is the reverse move: byte j of sixteen samples from byte j * Step +
// channel - 16k of piece k, where that lies in the piece.
template <int Step>
struct ChannelMasks {
  uint8_t index[Step][Step][16] = {};
  uint8_t pick[Step][Step][16] = {};
  constexpr ChannelMasks() {
    for (int channel = 0; channel < Step; ++channel)
      for (int k = 0; k < Step; ++k)
        for (int b = 0; b < 16; ++b) {
          const int at = 16 * k + b;
          index[channel][k][b] = at % Step == channel ? uint8_t(at / Step) : uint8_t(0x80);
          const int from = b * Step + channel - 16 * k;
          pick[channel][k][b] = from >= 0 && from < 16 ? uint8_t(from) : uint8_t(0x80);
        }
  }
};
template <int Step>
inline constexpr ChannelMasks<Step> kChannelMasks{};

// Sixteen samples of `channel` out of the sixteen pixels at `pixels`, and back into them: the
// inverse of each other's byte moves, touching no byte outside those pixels.
template <int Step>
[[gnu::target("avx2")]] inline __m128i gatherSixteen(const uint8_t* pixels, int channel) {
  __m128i out = _mm_setzero_si128();
  for (int k = 0; k < Step; ++k) {
    const __m128i pick =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kChannelMasks<Step>.pick[channel][k]));
    const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * k));
    out = _mm_or_si128(out, _mm_shuffle_epi8(piece, pick));
  }
  return out;
}

template <int Step>
[[gnu::target("avx2")]] inline void scatterSixteen(__m128i samples, uint8_t* pixels, int channel) {
  for (int k = 0; k < Step; ++k) {
    const __m128i mask =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kChannelMasks<Step>.index[channel][k]));
    auto* piece = reinterpret_cast<__m128i*>(pixels + 16 * k);
    _mm_storeu_si128(piece, _mm_blendv_epi8(_mm_shuffle_epi8(samples, mask), _mm_loadu_si128(piece), mask));
  }
}

// n samples of one channel (Step 3 or 4) into a contiguous row, or back.
template <int Step>
[[gnu::target("avx2"), gnu::noinline]] void gatherChannelAvx2(const Source& src, size_t first,
                                                              int n, uint8_t* row) {
  const uint8_t* pixels = src.samples - src.channel + first * Step;
  int i = 0;
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                     gatherSixteen<Step>(pixels + size_t(i) * Step, src.channel));
  for (; i < n; ++i) row[i] = pixels[size_t(i) * Step + size_t(src.channel)];
}

template <int Step>
[[gnu::target("avx2"), gnu::noinline]] void scatterChannelAvx2(const uint8_t* row, size_t n,
                                                               uint8_t* pixels, int channel) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    scatterSixteen<Step>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                         pixels + i * Step, channel);
  for (; i < n; ++i) pixels[i * Step + size_t(channel)] = row[i];
}
#endif

// Samples [first, first + n) of src (raster numbering) into a contiguous row.
void gatherSamples(const Source& src, size_t first, int n, uint8_t* row, PostFilterPath path) {
  const uint8_t* from = src.samples + first * src.step;
  if (src.step == 1) {
    std::memcpy(row, from, size_t(n));
    return;
  }
#if TAV_POST_AVX2
  if (path == PostFilterPath::kAvx2 && src.step == 3) return gatherChannelAvx2<3>(src, first, n, row);
  if (path == PostFilterPath::kAvx2 && src.step == 4) return gatherChannelAvx2<4>(src, first, n, row);
#endif
  (void)path;
  for (int i = 0; i < n; ++i) row[i] = from[size_t(i) * src.step];
}

PostFilterPath readPostFilterPath() {
  if (plainPathForced()) return PostFilterPath::kPlain;
#if TAV_POST_AVX2
  if (cpuHasAvx2()) return PostFilterPath::kAvx2;
#endif
  return PostFilterPath::kSse2;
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
                         uint8_t* dst, RowCache& cache, PostFilterPath path) {
  const size_t w = size_t(src.width);
  cache.bytes.resize(w * 4);
  uint8_t* rows = cache.bytes.data();
  if (cache.centre == y - 1) {
    std::memmove(rows, rows + w, 2 * w);
    gatherSamples(src, size_t(y + 1) * w, src.width, rows + 2 * w, path);
  } else if (cache.centre != y) {
    for (int r = 0; r < 3; ++r)
      gatherSamples(src, size_t(y - 1 + r) * w, src.width, rows + size_t(r) * w, path);
  }
  cache.centre = y;
  const int n = xEnd - xBegin + 2;
  const size_t from = size_t(xBegin - 1);
  uint8_t* out = rows + 3 * w;
  sigmaRow3x3On(path, rows + from, rows + w + from, rows + 2 * w + from, n, threshold, out);
  std::memcpy(dst + size_t(y) * w + size_t(xBegin), out + 1, size_t(n - 2));
}

// Filters samples [range.begin, range.end) of src (raster numbering) into dst[range.begin ..].
void sigmaRange(const Source& src, int radius, int threshold, uint8_t* dst, SampleRange range,
                PostFilterPath path) {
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

// One filtering pass into a temporary and its copy-back, each split over plain threads the same
// way; every read of the first region sees unfiltered samples, so no thread count changes
// a byte. The result lands at `target`, src.step bytes per sample.
void filterPass(const Source& src, int window, int threshold, uint8_t* target,
                PostFilterPath path, int workers = 0) {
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
    sigmaRange(src, radius, threshold, tmp, rangeOf(begin, end), path);
  }, workers);
  parallelRanges(count, kMinSamplesPerThread, [&](int, ptrdiff_t begin, ptrdiff_t end) {
    const SampleRange range = rangeOf(begin, end);
    if (src.step == 1) {
      std::memcpy(target + range.begin, tmp + range.begin, range.end - range.begin);
#if TAV_POST_AVX2
    } else if (path == PostFilterPath::kAvx2 && (src.step == 3 || src.step == 4)) {
      // Whole pixels of this range only: other threads write the pixels of theirs.
      uint8_t* pixels = target - src.channel + range.begin * src.step;
      const size_t n = range.end - range.begin;
      if (src.step == 3)
        scatterChannelAvx2<3>(tmp + range.begin, n, pixels, src.channel);
      else
        scatterChannelAvx2<4>(tmp + range.begin, n, pixels, src.channel);
#endif
    } else {
      for (size_t i = range.begin; i < range.end; ++i) target[i * src.step] = tmp[i];
    }
  }, workers);
}

}  // namespace

PostFilterPath defaultPostFilterPath() {
  // Read-only after the first call: the environment does not change a byte, only speed.
  static const PostFilterPath path = readPostFilterPath();
  return path;
}

void postFilterPlane(uint8_t* plane, int width, int height, int window, int threshold,
                     PostFilterPath path, int workers) {
  filterPass(Source{plane, 1, width, height}, window, threshold, plane, path, workers);
}

void postFilterPlanes(uint8_t* yPlane, uint8_t* uPlane, uint8_t* vPlane, int width, int height,
                      int window, int threshold, int workers) {
  if (width <= 0 || height <= 0) return;
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  const PostFilterPath path = defaultPostFilterPath();
  postFilterPlane(yPlane, width, height, window, threshold, path, workers);
  postFilterPlane(uPlane, chromaWidth, chromaHeight, window, threshold, path, workers);
  postFilterPlane(vPlane, chromaWidth, chromaHeight, window, threshold, path, workers);
}

void postFilterInterleaved(uint8_t* image, int width, int height, int channels, int channel,
                           int window, int threshold, PostFilterPath path) {
  if (image == nullptr || channels <= 0 || channel < 0 || channel >= channels) return;
  filterPass(Source{image + channel, size_t(channels), width, height, channel}, window,
             threshold, image + channel, path);
}

}  // namespace tav
