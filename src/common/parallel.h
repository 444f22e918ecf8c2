// SPDX-License-Identifier: Apache-2.0
// Loops split over plain threads that end with the loop, so no idle team spins afterwards.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tav {

// Pixel loops give each thread at least this many pixels: fewer cost more to hand out than
// they save.
inline constexpr ptrdiff_t kParallelPixels = ptrdiff_t{1} << 16;

// A thread joined when it goes out of scope. Standard libraries without std::jthread (the
// WebAssembly one) get the same from a std::thread.
#if defined(__cpp_lib_jthread)
using WorkerThread = std::jthread;
#else
class WorkerThread {
 public:
  template <typename F, typename... Args>
  explicit WorkerThread(F&& f, Args&&... args)
      : thread_(std::forward<F>(f), std::forward<Args>(args)...) {}
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&&) = delete;
  ~WorkerThread() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};
#endif

// The thread count the runtime asks for (OMP_NUM_THREADS or omp_set_num_threads). Defined
// in parallel.cpp, so that only the library itself is built against the runtime.
int runtimeWorkerCount();

// The threads one call works on: its own count (a setting the coding context carries), or
// the runtime's when it set none (0).
inline int workerCount(int requested = 0) {
  return requested > 0 ? requested : runtimeWorkerCount();
}

// The number of parts parallelRanges splits `count` items into.
inline int rangeCount(ptrdiff_t count, ptrdiff_t minPerPart, int workers = 0) {
  const ptrdiff_t parts = count / std::max<ptrdiff_t>(minPerPart, 1);
  return static_cast<int>(std::clamp<ptrdiff_t>(parts, 1, workerCount(workers)));
}

// body(part, begin, end) over contiguous parts of [0, count), each of at least minPerPart
// items, one thread per part, at most workerCount(workers) of them; returns when all are
// done. body must not throw.
template <typename Body>
void parallelRanges(ptrdiff_t count, ptrdiff_t minPerPart, const Body& body, int workers = 0) {
  const int parts = rangeCount(count, minPerPart, workers);
  auto bounds = [&](int part) { return count * part / parts; };
  if (parts == 1) {
    body(0, ptrdiff_t{0}, count);
    return;
  }
  std::vector<WorkerThread> team;
  team.reserve(static_cast<size_t>(parts - 1));
  for (int part = 1; part < parts; ++part) {
    try {
      team.emplace_back([&, part] { body(part, bounds(part), bounds(part + 1)); });
    } catch (const std::system_error&) {
      body(part, bounds(part), bounds(part + 1));  // a thread refused: this part here
    }
  }
  body(0, ptrdiff_t{0}, bounds(1));
}

}  // namespace tav
