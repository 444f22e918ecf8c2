// SPDX-License-Identifier: Apache-2.0
// Every way to cover a superblock with blocks of 8, 16 and 32 that the decoder's walk can
// read, as a graph of coverage states, for a least-cost search over all of them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tav {

// A state is the set of covered cells (bit cellY * 8 + cellX) when the decoder's walk
// next looks for a free cell. From a state, the block goes to its first free cell in
// column-first order, so each way of covering the superblock is one path from the empty
// state to the full one. Blocks of 16 may start at cells with cellX, cellY <= 6, blocks
// of 32 at cells with cellX, cellY <= 4, anywhere their cells are free; off the grid of
// their own size as well. There are 1325 states.
class TilingGraph {
 public:
  struct State {
    uint64_t covered = 0;
    int cell = 0;                                 // first free cell, cellY * 8 + cellX
    std::array<int32_t, 4> next{-1, -1, -1, -1};  // by size index 1..3; -1: not possible
  };

  static const TilingGraph& instance();

  // States[0] is the empty superblock; the full one has no first free cell and no
  // successors. `order` lists the states so that every successor comes before its state.
  const std::vector<State>& states() const { return states_; }
  const std::vector<int32_t>& order() const { return order_; }
  int fullState() const { return full_; }

 private:
  TilingGraph();
  std::vector<State> states_;
  std::vector<int32_t> order_;
  int full_ = 0;
};

}  // namespace tav
