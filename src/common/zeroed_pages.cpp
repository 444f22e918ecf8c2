// SPDX-License-Identifier: Apache-2.0
// Zeroed pages: a private anonymous mapping, which the kernel fills with zeros on first touch.
#include "common/zeroed_pages.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tav {

ZeroedPages::ZeroedPages(size_t bytes, [[maybe_unused]] bool hugePages) : bytes_(bytes) {
#if defined(__linux__)
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped != MAP_FAILED) {
    // Small pages for sparse tables: a huge page would be cleared whole for the few entries
    // written into it.
    madvise(mapped, bytes, hugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    data_ = mapped;
    mapped_ = true;
    return;
  }
#endif
  data_ = std::calloc(bytes, 1);
  if (data_ == nullptr) throw std::bad_alloc();
}

ZeroedPages::~ZeroedPages() {
#if defined(__linux__)
  if (mapped_) {
    munmap(data_, bytes_);
    return;
  }
#endif
  std::free(data_);
}

void ZeroedPages::clear() {
#if defined(__linux__)
  // A private anonymous page dropped this way reads as zero again.
  if (mapped_ && madvise(data_, bytes_, MADV_DONTNEED) == 0) return;
#endif
  std::memset(data_, 0, bytes_);
}

}  // namespace tav
