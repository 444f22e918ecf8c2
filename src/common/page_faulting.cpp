// SPDX-License-Identifier: Apache-2.0
// Fresh pages faulted in by a few threads at once (MADV_POPULATE_WRITE), in whole huge pages.
#include "common/page_faulting.h"

#include <algorithm>
#include <cstdint>

#include "common/parallel.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tav {
namespace {

// Pages [from, to), page-aligned, backed now. A kernel without the advice (before Linux 5.14)
// refuses; the writes then fault the pages in as before.
void populatePages([[maybe_unused]] uintptr_t from, [[maybe_unused]] uintptr_t to) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

constexpr uintptr_t kPage = 4096;

}  // namespace

void faultInPages([[maybe_unused]] void* data, [[maybe_unused]] size_t bytes,
                  [[maybe_unused]] int workers) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // Below a few huge pages the threads cost more than they save.
  constexpr size_t kPart = size_t(1) << 21;
  constexpr size_t kMinimum = 2 * kPart;
  constexpr int kMostThreads = 4;
  if (data == nullptr || bytes < kMinimum) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
  // Parts of whole huge pages, so that no two threads fault in the same one.
  const ptrdiff_t parts = static_cast<ptrdiff_t>((end - begin + kPart - 1) / kPart);
  const int threads = std::min(kMostThreads, workerCount(workers));
  parallelRanges(parts, 1, [&](int, ptrdiff_t first, ptrdiff_t last) {
    const uintptr_t from = first == 0 ? begin : (begin + uintptr_t(first) * kPart) & ~(kPart - 1);
    const uintptr_t to =
        last == parts ? end : std::min(end, (begin + uintptr_t(last) * kPart) & ~(kPart - 1));
    populatePages(from, to);
  }, threads);
#endif
}

void prefaultRegions(std::span<const MemoryRegion> regions) {
  for (const MemoryRegion& region : regions) {
    populatePages(reinterpret_cast<uintptr_t>(region.begin) & ~(kPage - 1),
                  (reinterpret_cast<uintptr_t>(region.end) + kPage - 1) & ~(kPage - 1));
  }
}

}  // namespace tav
