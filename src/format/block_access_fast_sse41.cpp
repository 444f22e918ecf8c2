// SPDX-License-Identifier: Apache-2.0
// The SSE4.1 block stores: sixteen clamped samples at a time into a plane or one channel of
// interleaved pixels. Instruction sets are set per function, not for the file.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "format/block_access.h"
#include "format/block_access_fast.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tav::blockaccess {

#if defined(__x86_64__)
namespace {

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

}  // namespace

void fillKernelsSse41(BlockAccessKernels& k) {
  k.storeChannel[0] = &storeChannelSse41<3>;
  k.storeChannel[1] = &storeChannelSse41<4>;
  k.storePlaneRows = &storePlaneRowsSse41;
}
#else
void fillKernelsSse41(BlockAccessKernels&) {}
#endif

}  // namespace tav::blockaccess
