// The transform pair of a block size, chosen by its size N (8, 16, 32 or 64).
#pragma once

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

}  // namespace tav
