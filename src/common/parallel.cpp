// SPDX-License-Identifier: Apache-2.0
// The one question put to the OpenMP runtime: how many threads the environment wants.
#include "common/parallel.h"

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace tav {

// Builds without the runtime (WebAssembly) work on the calling thread alone.
int runtimeWorkerCount() {
#if defined(_OPENMP)
  return std::max(1, omp_get_max_threads());
#else
  return 1;
#endif
}

}  // namespace tav
