// SPDX-License-Identifier: Apache-2.0
// The program's global allocation: ordinary malloc, with huge pages hinted for large blocks.
//
// The program's buffers are mostly whole pictures and planes, each touched first right after
// its allocation; on 4 KiB pages that first touch costs as much as a fast codec pass. The
// library leaves allocation to its users; the program, which owns the process, makes this choice.
#include <cstdlib>
#include <new>

#include "imageio/large_pages.h"

void* operator new(std::size_t bytes) {
  // malloc(0) may return null, which is not an answer operator new may give.
  if (void* data = tav::allocateAdvised(bytes == 0 ? 1 : bytes)) return data;
  throw std::bad_alloc();
}

void* operator new[](std::size_t bytes) { return ::operator new(bytes); }

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return tav::allocateAdvised(bytes == 0 ? 1 : bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept {
  return ::operator new(bytes, tag);
}

void operator delete(void* data) noexcept { std::free(data); }
void operator delete[](void* data) noexcept { std::free(data); }
void operator delete(void* data, std::size_t) noexcept { std::free(data); }
void operator delete[](void* data, std::size_t) noexcept { std::free(data); }
void operator delete(void* data, const std::nothrow_t&) noexcept { std::free(data); }
void operator delete[](void* data, const std::nothrow_t&) noexcept { std::free(data); }
