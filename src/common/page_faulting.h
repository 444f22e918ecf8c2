// SPDX-License-Identifier: Apache-2.0
// Fresh memory faulted in by a few threads before its first write.
#pragma once

#include <cstddef>
#include <span>

namespace tav {

// Asks the system to back [data, data + bytes) with writable pages now, on up to four threads
// (at most workerCount(workers)), without changing a byte. On this kind of machine the first
// touch of fresh memory, not the writes, is most of a large serial fill: a 36 MB plane took
// 80 to 110 ms on one thread and 11 to 46 ms on four; more threads contend and take longer.
// Only a hint: where the system cannot do it, nothing happens and the first writes fault the
// pages in as before. Give it memory about to be written whole: it need not hold objects yet
// (a vector's capacity before resize, say).
void faultInPages(void* data, size_t bytes, int workers = 0);

// Memory about to be written sparsely: [begin, end).
struct MemoryRegion {
  void* begin;
  void* end;
};

// The same for every page the regions reach, on this thread and at any size: for memory of
// which only parts will be written, the hint of faultInPages.
void prefaultRegions(std::span<const MemoryRegion> regions);

}  // namespace tav
