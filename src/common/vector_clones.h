// SPDX-License-Identifier: Apache-2.0
// Plain integer loops that are worth an AVX2 build beside the baseline one.
//
// TAV_VECTOR_CLONES(Ret, Name, (params), (args)) defines Name from the always-inline NameBody,
// compiled twice, for AVX2 and for the baseline, and picks a copy per call from a choice made
// once per process. The choice honours TAV_FORCE_SCALAR, so the plain-path runs reach the
// baseline copies as well; and unlike the loader's ifunc resolvers of target_clones, it works
// under ThreadSanitizer. Only for integer code, whose results do not depend on the
// instructions chosen.
#pragma once

#include "common/cpu.h"

namespace tav {

inline bool vectorClonesEnabled() {
#if defined(__x86_64__)
  static const bool enabled = simdLevel() >= SimdLevel::kAvx2;
  return enabled;
#else
  return false;
#endif
}

}  // namespace tav

#define TAV_CLONE_BODY [[gnu::always_inline]] static inline

#if defined(__x86_64__)
#define TAV_VECTOR_CLONES(Ret, Name, Params, Args)                                 \
  [[gnu::target("avx2")]] static Ret Name##Avx2 Params { return Name##Body Args; } \
  static Ret Name##Baseline Params { return Name##Body Args; }                     \
  Ret Name Params { return vectorClonesEnabled() ? Name##Avx2 Args : Name##Baseline Args; }
#else
#define TAV_VECTOR_CLONES(Ret, Name, Params, Args) \
  Ret Name Params { return Name##Body Args; }
#endif
