// SPDX-License-Identifier: Apache-2.0
// The highest effort's choice of a block's levels, all of them together.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/rd_cost.h"

namespace tav {

// One candidate of the trellis: a nonzero quantised level of the list.
struct TrellisNode {
  double cost;          // the least cost of a list whose last level is this candidate
  double localCost;     // the error plus the magnitude's price of its best magnitude
  double zeroedBefore;  // the error of dropping every candidate before this one
  int position;
  int previousRun;    // of the least-cost list ending here
  int from;           // the candidate before it on that list, 0 the DC
  int32_t magnitude;  // its best magnitude
  int sign;
};

// The levels of the whole list chosen together: each nonzero quantised level may stay, be
// lowered by one or be dropped, and the list may end after any of them. A dynamic programme
// over the candidates in list order, each state the last level kept, priced with the run,
// magnitude and sign symbols the coder will write (the run contexts of 32x32 and 64x64
// taken from the best list into each state). The DC is kept as quantised.
// `list` holds the quantised levels in coding order and takes the chosen ones; the error is
// measured against `coefficients` (coding order) through the dequantiser's `inverse`
// multipliers, in squared coefficient units, and the bits are weighed by lambda. `trellis`
// and `scratch` are the caller's working space.
void trellisLevels(const SymbolCosts& costs, int sizeIndex, double lambda, int32_t* list,
                   const int32_t* coefficients, const int32_t* inverse,
                   std::vector<TrellisNode>& trellis, std::vector<int32_t>& scratch);

}  // namespace tav
