// SPDX-License-Identifier: Apache-2.0
// The one question put to the OpenMP runtime: how many threads the environment wants.
#include "common/parallel.h"

#include <omp.h>

namespace tav {

int runtimeWorkerCount() { return std::max(1, omp_get_max_threads()); }

}  // namespace tav
