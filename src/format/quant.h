// SPDX-License-Identifier: Apache-2.0
// Quantisation matrices from quality and plane class; quantiser and dequantiser.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "format/blocks.h"

namespace tav {

struct QuantTable {
  int size = 0;                  // N: 8, 16, 32 or 64
  int quality = 0;               // clamped to 1..1000
  std::vector<int32_t> forward;  // N x N Q15 multipliers of quantise, row-major
  std::vector<int32_t> inverse;  // N x N Q15 multipliers of dequantise
};

// Plane classes 0 and 1 take the chroma constants, every other class the luma ones.
void buildQuantTable(QuantTable& table, int size, int quality, int planeClass);

// The four QuantTables of a plane, by size index.
using QuantTables = std::array<QuantTable, kSizeCount>;
void buildQuantTables(QuantTables& tables, int quality, int planeClass);

// N x N in, N x N out (raster order); levels are capped at 255 x N in magnitude.
void quantise(const QuantTable& table, const int32_t* coefficients, int32_t* levels);
// One level: (level x multiplier + 16383) >> 15, the product wrapping as a 32-bit
// two's-complement product as the format defines (computed unsigned, so it never overflows),
// the shift arithmetic.
constexpr int32_t dequantiseLevel(int32_t level, int32_t multiplier) {
  const uint32_t product = static_cast<uint32_t>(level) * static_cast<uint32_t>(multiplier) + 16383u;
  return static_cast<int32_t>(product) >> 15;
}

// Every level of a block through dequantiseLevel.
void dequantise(const QuantTable& table, const int32_t* levels, int32_t* dequantised);

}  // namespace tav
