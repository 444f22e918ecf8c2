// SPDX-License-Identifier: Apache-2.0
// The processor's features as the library reads them, against the compiler runtime's answers.
#include "common/cpu.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

#if defined(__x86_64__)
TEST(CpuFeatures, AgreeWithTheCompilerRuntime) {
  __builtin_cpu_init();
  const CpuFeatures& f = cpuFeatures();
  EXPECT_EQ(f.ssse3, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(f.sse41, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ(f.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(f.avx512f, __builtin_cpu_supports("avx512f") != 0);
}
#endif

}  // namespace
}  // namespace tav
