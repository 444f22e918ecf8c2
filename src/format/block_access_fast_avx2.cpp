// SPDX-License-Identifier: Apache-2.0
// The AVX2 block gathers: one channel of interleaved pixels eight samples at a time.
// Instruction sets are set per function, not for the file.
#include <algorithm>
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

}  // namespace

void fillKernelsAvx2(BlockAccessKernels& k) {
  k.gatherChannel[0] = &gatherChannelAvx2<3>;
  k.gatherChannel[1] = &gatherChannelAvx2<4>;
}
#else
void fillKernelsAvx2(BlockAccessKernels&) {}
#endif

}  // namespace tav::blockaccess
