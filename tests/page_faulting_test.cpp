// SPDX-License-Identifier: Apache-2.0
// Faulting pages in ahead of their first writes changes no byte, wherever the range starts and
// ends and on any thread count.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/page_faulting.h"

namespace tav {
namespace {

TEST(PageFaulting, BytesAroundAndInsideTheRangeAreKept) {
  struct Case {
    size_t offset, bytes;
  };
  // Empty, below the threshold, unaligned at either end across several 2 MiB parts, and a
  // range ending one byte into a page.
  const Case cases[] = {{0, 0},         {1, 4096},        {0, 8u << 20},
                        {4095, 9u << 20}, {123, (33u << 20) + 7}, {4096, (16u << 20) + 1}};
  for (const Case& c : cases) {
    for (int workers : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " bytes " << c.bytes
                                        << " workers " << workers);
      std::vector<uint8_t> memory(c.offset + c.bytes + 4096);
      for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 131 + 7);
      faultInPages(memory.data() + c.offset, c.bytes, workers);
      size_t changed = 0;
      for (size_t i = 0; i < memory.size(); ++i)
        changed += memory[i] != static_cast<uint8_t>(i * 131 + 7);
      EXPECT_EQ(changed, 0u);
    }
  }
}

}  // namespace
}  // namespace tav
