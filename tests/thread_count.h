// SPDX-License-Identifier: Apache-2.0
// Test-only: sets the default thread count of the parallel regions for one scope.
#pragma once

#include <omp.h>

namespace tav::testing {

class ThreadCount {
 public:
  explicit ThreadCount(int threads) : saved_(omp_get_max_threads()) {
    omp_set_num_threads(threads);
  }
  ~ThreadCount() { omp_set_num_threads(saved_); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  int saved_;
};

}  // namespace tav::testing
