// SPDX-License-Identifier: Apache-2.0
// The transform pair of a block size, chosen by its size N (8, 16, 32 or 64).
#pragma once

#include <cstddef>
#include <cstdint>

#include "transform/dct16.h"
#include "transform/dct8.h"
#include "transform/dct_large.h"

namespace tav {

inline void forwardDct(int size, const int32_t* samples, int32_t* coefficients) {
  switch (size) {
    case 64: forwardDct64(samples, coefficients); break;
    case 32: forwardDct32(samples, coefficients); break;
    case 16: forwardDct16(samples, coefficients); break;
    default: forwardDct8(samples, coefficients); break;
  }
}

inline void inverseDct(int size, const int32_t* coefficients, int32_t* samples) {
  switch (size) {
    case 64: inverseDct64(coefficients, samples); break;
    case 32: inverseDct32(coefficients, samples); break;
    case 16: inverseDct16(coefficients, samples); break;
    default: inverseDct8(coefficients, samples); break;
  }
}

// The same for a block whose coefficient rows from `rows` on (1..N) are all zero: those rows
// transform to exact zeros, so the row pass skips them.
inline void inverseDct(int size, const int32_t* coefficients, int32_t* samples, int rows) {
  switch (size) {
    case 64: inverseDct64(coefficients, samples, rows); break;
    case 32: inverseDct32(coefficients, samples, rows); break;
    case 16: inverseDct16(coefficients, samples, rows); break;
    default: inverseDct8(coefficients, samples, rows); break;
  }
}

// The same for a block whose nonzero coefficients all lie in its leading `rows` rows and
// `columns` columns: the large transforms also leave out the work on the zero columns.
inline void inverseDct(int size, const int32_t* coefficients, int32_t* samples, int rows,
                       int columns) {
  switch (size) {
    case 64: inverseDct64(coefficients, samples, rows, columns); break;
    case 32: inverseDct32(coefficients, samples, rows, columns); break;
    case 16: inverseDct16(coefficients, samples, rows); break;
    default: inverseDct8(coefficients, samples, rows); break;
  }
}

// The number of leading rows of an N x N block up to its last nonzero row (at least 1):
// quantised blocks are mostly zero below their first rows.
inline int leadingNonzeroRows(const int32_t* block, int size) {
  int rows = size;
  for (; rows > 1; --rows) {
    const int32_t* row = block + static_cast<ptrdiff_t>(rows - 1) * size;
    int32_t any = 0;  // an OR over the whole row vectorises, an early exit would not
    for (int c = 0; c < size; ++c) any |= row[c];
    if (any != 0) break;
  }
  return rows;
}

}  // namespace tav
