// SPDX-License-Identifier: Apache-2.0
// The vector gathers and stores; the shuffles are laid out so that every entry and byte is the
// plain form's.
#include "format/block_access_fast.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/cpu.h"
#include "format/block_access.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tav {
namespace {

#if defined(__x86_64__)
// Byte b of the 16-byte piece k of sixteen interleaved pixels holds channel (16k + b) % C of
// pixel (16k + b) / C: the shuffle that brings sixteen packed samples of channel `channel`
// to their places (0x80 elsewhere, which also marks the bytes the blend keeps).
template <int Channels>
struct InterleaveMasks {
  std::array<std::array<std::array<uint8_t, 16>, Channels>, Channels> index{};
  constexpr InterleaveMasks() {
    for (int channel = 0; channel < Channels; ++channel)
      for (int k = 0; k < Channels; ++k)
        for (int b = 0; b < 16; ++b) {
          const int at = 16 * k + b;
          index[static_cast<size_t>(channel)][static_cast<size_t>(k)][static_cast<size_t>(b)] =
              at % Channels == channel ? static_cast<uint8_t>(at / Channels) : uint8_t{0x80};
        }
  }
};
template <int Channels>
inline constexpr InterleaveMasks<Channels> kInterleaveMasks{};

// Sixteen samples clamped to bytes as clampSample does: the signed 16-bit saturation keeps
// the order and sign, the unsigned 8-bit one then clamps to 0..255.
[[gnu::target("sse4.1"), gnu::always_inline]] inline __m128i clampSixteen(const int32_t* src) {
  const auto* p = reinterpret_cast<const __m128i*>(src);
  const __m128i low = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
  const __m128i high = _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
  return _mm_packus_epi16(low, high);
}

// storeChannelFixed sixteen pixels at a time: each piece of the row is read, gets this
// channel's bytes blended in and is written back; the rest of a row goes byte by byte.
template <int Channels>
[[gnu::target("sse4.1"), gnu::noinline]] void storeChannelSse41(const SampleView& target, int x,
                                                                int y, int size,
                                                                const int32_t* reconstruction) {
  const int cols = std::min(size, target.width - x);
  const int rows = std::min(size, target.height - y);
  const auto& masks = kInterleaveMasks<Channels>.index[static_cast<size_t>(target.channel)];
  __m128i shuffle[Channels];
  for (int k = 0; k < Channels; ++k)
    shuffle[k] =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[static_cast<size_t>(k)].data()));
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = target.samples + ((int64_t{y} + r) * target.width + x) * Channels;
    const int32_t* src = reconstruction + static_cast<ptrdiff_t>(r) * size;
    int c = 0;
    for (; c + 16 <= cols; c += 16) {
      const __m128i bytes = clampSixteen(src + c);
      for (int k = 0; k < Channels; ++k) {
        auto* piece =
            reinterpret_cast<__m128i*>(row + static_cast<ptrdiff_t>(c) * Channels + 16 * k);
        const __m128i placed = _mm_shuffle_epi8(bytes, shuffle[k]);
        // The mask's top bit is set exactly where the piece keeps its own byte.
        _mm_storeu_si128(piece, _mm_blendv_epi8(placed, _mm_loadu_si128(piece), shuffle[k]));
      }
    }
    for (; c < cols; ++c)
      row[static_cast<ptrdiff_t>(c) * Channels + target.channel] = clampSample(src[c]);
  }
}

// One byte per pixel, `cols` x `rows` of the block: rows of sixteen (and eight) clamped bytes.
// Both rules come to this inside the plane, and the clipped one at its edges too.
[[gnu::target("sse4.1"), gnu::noinline]] void storePlaneRowsSse41(const SampleView& target, int x,
                                                                  int y, int size, int cols,
                                                                  int rows,
                                                                  const int32_t* reconstruction) {
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = target.samples + (int64_t{y} + r) * target.width + x;
    const int32_t* src = reconstruction + static_cast<ptrdiff_t>(r) * size;
    int c = 0;
    for (; c + 16 <= cols; c += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + c), clampSixteen(src + c));
    if (c + 8 <= cols) {
      const auto* p = reinterpret_cast<const __m128i*>(src + c);
      const __m128i words = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + c), _mm_packus_epi16(words, words));
      c += 8;
    }
    for (; c < cols; ++c) row[c] = clampSample(src[c]);
  }
}

bool hasSse41() { return cpuFeatures().sse41; }
#endif

template <int Channels>
void storeChannelFixed(const SampleView& target, int x, int y, int size,
                       const int32_t* reconstruction) {
#if defined(__x86_64__)
  if (size >= 16 && hasSse41())
    return storeChannelSse41<Channels>(target, x, y, size, reconstruction);
#endif
  const int cols = std::min(size, target.width - x);
  const int rows = std::min(size, target.height - y);
  for (int r = 0; r < rows; ++r) {
    uint8_t* dst =
        target.samples + ((int64_t{y} + r) * target.width + x) * Channels + target.channel;
    const int32_t* src = reconstruction + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < cols; ++c) dst[static_cast<ptrdiff_t>(c) * Channels] = clampSample(src[c]);
  }
}

#if defined(__x86_64__)
// Channel `channel` of eight pixels to eight 32-bit entries. With three bytes per pixel the
// two halves come from loads eight bytes apart (the second lane's pixels start four bytes into
// its load), each lane's shuffle picking four pixels' bytes; neither load reaches past the
// eight pixels, whose neighbours another thread may be writing. With four bytes per pixel a
// shift and a mask do it.
template <int Channels>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i gatherEight(const uint8_t* pixels,
                                                                       __m256i pick) {
  if constexpr (Channels == 3) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 8));
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), pick);
  } else {
    const __m256i all = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    return _mm256_and_si256(_mm256_srlv_epi32(all, pick), _mm256_set1_epi32(0xFF));
  }
}

// gatherChannelBlock (clipped rule) with the channel count fixed.
template <int Channels>
[[gnu::target("avx2"), gnu::noinline]] void gatherChannelAvx2(const SampleView& source, int x,
                                                              int y, int size, int32_t* block) {
  const int cols = std::min(size, source.width - x);
  const int rows = std::min(size, source.height - y);
  const int channel = source.channel;
  __m256i pick;
  if constexpr (Channels == 3) {
    alignas(32) uint8_t bytes[32];
    for (int b = 0; b < 32; ++b)
      bytes[b] = b % 4 == 0 ? static_cast<uint8_t>(channel + 3 * ((b % 16) / 4) + (b >= 16 ? 4 : 0))
                            : uint8_t{0x80};
    pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
  } else {
    pick = _mm256_set1_epi32(8 * channel);
  }
  for (int r = 0; r < rows; ++r) {
    const int64_t rowStart = ((int64_t{y} + r) * source.width + x) * Channels;
    const uint8_t* src = source.samples + rowStart;
    int32_t* dst = block + static_cast<ptrdiff_t>(r) * size;
    int c = 0;
    for (; c + 8 <= cols; c += 8)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c),
                          gatherEight<Channels>(src + static_cast<ptrdiff_t>(c) * Channels, pick));
    for (; c < cols; ++c) dst[c] = src[static_cast<ptrdiff_t>(c) * Channels + channel];
  }
  padClippedBlock(size, cols, rows, block);
}

bool hasAvx2() { return cpuFeatures().avx2; }
#endif

}  // namespace

void gatherFast(const SampleView& source, int x, int y, int size, int32_t* block) {
#if defined(__x86_64__)
  if (source.clipped && size >= 8 && hasAvx2()) {
    if (source.channels == 3) return gatherChannelAvx2<3>(source, x, y, size, block);
    if (source.channels == 4) return gatherChannelAvx2<4>(source, x, y, size, block);
  }
#endif
  source.gather(x, y, size, block);
}

void storeFast(const SampleView& target, int x, int y, int size, const int32_t* reconstruction) {
  if (target.clipped && target.channels == 3) {
    storeChannelFixed<3>(target, x, y, size, reconstruction);
  } else if (target.clipped && target.channels == 4) {
    storeChannelFixed<4>(target, x, y, size, reconstruction);
  } else {
#if defined(__x86_64__)
    if (size >= 8 && hasSse41()) {
      // A clipped plane is plain rows cut at its edges. Inside the plane the linear rule is
      // plain rows too; its blocks over an edge take the plain store.
      if (target.clipped && target.channels == 1)
        return storePlaneRowsSse41(target, x, y, size, std::min(size, target.width - x),
                                   std::min(size, target.height - y), reconstruction);
      if (!target.clipped && x + size <= target.width && y + size <= target.height)
        return storePlaneRowsSse41(target, x, y, size, size, size, reconstruction);
    }
#endif
    target.store(x, y, size, reconstruction);
  }
}

}  // namespace tav
