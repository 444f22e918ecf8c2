// SPDX-License-Identifier: Apache-2.0
// One switch for plain integer loops that are worth an AVX2 build beside the baseline one.
#pragma once

// The function is compiled twice, for AVX2 and for the baseline, and the loader picks the
// copy the processor can run. Only for integer code, whose results do not depend on the
// instructions chosen.
#define TAV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
