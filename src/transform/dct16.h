// SPDX-License-Identifier: Apache-2.0
// 16x16 DCT pair: double-precision matrix forward, single-precision butterfly inverse.
#pragma once

#include <array>
#include <cstdint>

namespace tav {

// B[n][k] = c(k) cos((2n+1) pi k / 32), n the sample and k the frequency.
using Dct16Matrix = std::array<std::array<double, 16>, 16>;
Dct16Matrix buildDct16Matrix();
// The matrix, built once on first use.
const Dct16Matrix& dct16Matrix();

// Uses the matrix, built once on first use.
void forwardDct16(const int32_t* samples, int32_t* coefficients);
void inverseDct16(const int32_t* coefficients, int32_t* samples);

// The same for blocks whose coefficient rows from `rows` on are all zero (rows in 1..N).
void inverseDct16(const int32_t* coefficients, int32_t* samples, int rows);

}  // namespace tav
