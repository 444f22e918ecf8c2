// SPDX-License-Identifier: Apache-2.0
// Large zero-filled memory whose pages cost nothing until written.
#pragma once

#include <cstddef>

namespace tav {

// Memory that reads as zero from the start and takes a page from the system only when that page
// is first written: for large tables of which one picture writes a small part.
class ZeroedPages {
 public:
  // Throws std::bad_alloc when the system refuses. With `hugePages` for memory that is written
  // whole, such as a picture: its first writes then take one fault per 2 MiB, not per 4 KiB.
  explicit ZeroedPages(size_t bytes, bool hugePages = false);
  ~ZeroedPages();
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;

  void* data() const { return data_; }
  size_t size() const { return bytes_; }

  // All zero again; the pages written so far go back to the system.
  void clear();

 private:
  void* data_ = nullptr;
  size_t bytes_ = 0;
  [[maybe_unused]] bool mapped_ = false;  // else from the heap, where clear() writes the zeros
};

}  // namespace tav
