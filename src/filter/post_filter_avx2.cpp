// SPDX-License-Identifier: Apache-2.0
// The post-filter's AVX2 kernels: the 3x3 row on 32 samples at a time in bytes, and the byte
// moves of one channel of 3- or 4-byte pixels into a contiguous row and back. Instruction sets
// are set per function, not for the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "filter/post_filter.h"
#include "filter/post_filter_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tav::postfilter {

#if defined(__x86_64__)
namespace {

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
[[gnu::target("avx2"), gnu::noinline]] void gatherChannelAvx2(const uint8_t* pixels, int channel,
                                                              int n, uint8_t* row) {
  int i = 0;
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                     gatherSixteen<Step>(pixels + size_t(i) * Step, channel));
  for (; i < n; ++i) row[i] = pixels[size_t(i) * Step + size_t(channel)];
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

}  // namespace

void fillKernelsAvx2(PostFilterKernels& k) {
  k.sigmaRow = &sigmaRow3x3Avx2;
  k.gather[0] = &gatherChannelAvx2<3>;
  k.gather[1] = &gatherChannelAvx2<4>;
  k.scatter[0] = &scatterChannelAvx2<3>;
  k.scatter[1] = &scatterChannelAvx2<4>;
}
#else
void fillKernelsAvx2(PostFilterKernels&) {}
#endif

}  // namespace tav::postfilter
