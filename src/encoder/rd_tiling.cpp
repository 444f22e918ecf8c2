// SPDX-License-Identifier: Apache-2.0
// The coverage-state graph of the superblock search: built once, read only afterwards.
#include "encoder/rd_tiling.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "format/model_tables.h"

namespace tav {
namespace {

// The caller must keep the square within the 8 x 8 cells: a column past 7 would set bits of the
// next row. A span of 2 at (0, 0) gives bits 0, 1, 8 and 9.
uint64_t squareOf(int cellX, int cellY, int span) {
  uint64_t bits = 0;
  for (int cy = cellY; cy < cellY + span; ++cy)
    for (int cx = cellX; cx < cellX + span; ++cx) bits |= uint64_t{1} << (cy * 8 + cx);
  return bits;
}

// Rows vary fastest: with only cell 0 covered the answer is 8, the cell below, not 1. Returns -1
// when all 64 are covered.
int firstFreeCell(uint64_t covered) {
  for (int cellX = 0; cellX < 8; ++cellX)
    for (int cellY = 0; cellY < 8; ++cellY)
      if (!((covered >> (cellY * 8 + cellX)) & 1)) return cellY * 8 + cellX;
  return -1;
}

}  // namespace

const TilingGraph& TilingGraph::instance() {
  static const TilingGraph graph;
  return graph;
}

TilingGraph::TilingGraph() {
  std::unordered_map<uint64_t, int32_t> index;
  // Different placements that cover the same cells share one state, so paths merge here.
  auto stateOf = [&](uint64_t covered) {
    const auto [it, added] = index.emplace(covered, static_cast<int32_t>(states_.size()));
    if (added) states_.push_back(State{covered, firstFreeCell(covered), {-1, -1, -1, -1}});
    return it->second;
  };
  stateOf(0);
  // The bound is reread each round, since the loop also visits the states it appends.
  for (size_t i = 0; i < states_.size(); ++i) {
    const uint64_t covered = states_[i].covered;
    const int cell = states_[i].cell;
    if (cell < 0) {
      full_ = static_cast<int>(i);
      continue;
    }
    const int cellX = cell % 8, cellY = cell / 8;
    for (int s = kIndex32; s < kSizeCount; ++s) {  // a 64x64 block fills a superblock alone
      const int span = spanOf(s);
      if (cellX + span > 8 || cellY + span > 8) continue;
      const uint64_t square = squareOf(cellX, cellY, span);
      // A block begun in an earlier column can reach into this square even though its first cell
      // is free.
      if (covered & square) continue;
      const int32_t next = stateOf(covered | square);  // may grow states_
      states_[i].next[static_cast<size_t>(s)] = next;
    }
  }
  // Ties keep discovery order; the full state comes first, the empty one last.
  order_.resize(states_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int32_t>(i);
  // More covered cells first: a successor always covers more.
  std::stable_sort(order_.begin(), order_.end(), [this](int32_t a, int32_t b) {
    return std::popcount(states_[static_cast<size_t>(a)].covered) >
           std::popcount(states_[static_cast<size_t>(b)].covered);
  });
}

}  // namespace tav
