// SPDX-License-Identifier: Apache-2.0
// 8x8 DCT pair: single-precision butterflies, each pass rounded halves away from zero.
#pragma once

#include <cstdint>

namespace tav {

// 64 values row-major in, 64 out; in and out must not overlap.
void forwardDct8(const int32_t* samples, int32_t* coefficients);
void inverseDct8(const int32_t* coefficients, int32_t* samples);

// Rounds to the nearest integer, halves away from zero (every transform pass uses it).
int32_t roundPass(float value);

// The same for blocks whose coefficient rows from `rows` on are all zero (rows in 1..N).
void inverseDct8(const int32_t* coefficients, int32_t* samples, int rows);

}  // namespace tav
