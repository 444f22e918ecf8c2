// SPDX-License-Identifier: Apache-2.0
// Huge-page backing for picture-sized buffers.
#include "imageio/large_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace tav {

void adviseLargePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (data == nullptr || bytes < kLargePageThreshold) return;
  constexpr uintptr_t kHugePage = uintptr_t(1) << 21;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  // A refusal (no such support, an odd mapping) leaves ordinary pages, which are just as correct.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void* allocateAdvised(size_t bytes) {
  if (bytes < kLargePageThreshold) return std::malloc(bytes);
  // Whole huge pages: a block that starts or ends inside one has that part on small pages,
  // one fault per 4 KiB again.
  constexpr size_t kPage = kLargePageThreshold;
  const size_t whole = (bytes + kPage - 1) / kPage * kPage;
  void* data = nullptr;
  if (whole < bytes || ::posix_memalign(&data, kPage, whole) != 0) return nullptr;
  adviseLargePages(data, whole);
  return data;
}

void* reallocateAdvised(void* data, size_t bytes) {
  void* moved = std::realloc(data, bytes);
  adviseLargePages(moved, bytes);
  return moved;
}

}  // namespace tav
