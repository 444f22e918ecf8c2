// SPDX-License-Identifier: Apache-2.0
// Reading the whole of standard input, for `-` as the input of `c` and `d`, within a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tav {

struct StandardInput {
  std::vector<uint8_t> bytes;
  int error = 0;          // errno of a failed read, else 0
  bool tooLarge = false;  // more than the limit: refused, and read no further
  uint64_t size = 0;      // with tooLarge: the size of a regular file, 0 when unknown (a pipe)
};

// Reads standard input to its end, in pieces, but never more than `limit` bytes: a regular
// file beyond it is refused unread, a pipe or device as soon as it passes it.
StandardInput readStandardInput(size_t limit);

}  // namespace tav
