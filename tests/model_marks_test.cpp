// SPDX-License-Identifier: Apache-2.0
// The pages of the model tables that coded bits note as moved: the searching encoder copies
// only those into its snapshots, so a page left unnoted would price searches with stale models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitstream/range_coder.h"
#include "format/model_tables.h"

namespace tav {
namespace {

TEST(ModelMarks, EachBitNotesThePageOfItsModelOnly) {
  ModelTables tables;
  BitModel outside;
  const uintptr_t origin = reinterpret_cast<uintptr_t>(tables.signTable(kIndex8));
  struct Case {
    const char* name;
    BitModel* model;
  };
  const Case cases[] = {
      {"first model", tables.signTable(kIndex8)},
      {"last of the mode row", tables.modeRow() + ModelTables::kModeRowSize - 1},
      {"inside the 64x64 levels", tables.levelTable(kIndex64) + 12345},
      {"last of the 64x64 run trees", tables.runTrees(kIndex64) + 4096 * 64 - 1},
      {"a model outside the tables", &outside},
  };
  for (const bool held : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (held ? ", held encoder" : ", encoder"));
      std::vector<uint8_t> pages(tables.pageCount(), 0);
      RangeEncoder coder;
      coder.start();
      coder.noteMoves(tables.marksInto(pages.data()));
      if (held) {
        HeldRangeEncoder scope(coder);
        scope.encodeBit(1, *c.model);
      } else {
        coder.encodeBit(0, *c.model);
      }
      const bool inside = c.model != &outside;
      const auto all = static_cast<ptrdiff_t>(pages.size());
      EXPECT_EQ(std::count(pages.begin(), pages.end(), 0xFF), inside ? 1 : 0);
      EXPECT_EQ(std::count(pages.begin(), pages.end(), 0), inside ? all - 1 : all);
      if (inside) {
        const size_t page = (reinterpret_cast<uintptr_t>(c.model) - origin) / ModelTables::kCopyPage;
        EXPECT_EQ(pages[page], 0xFF);
      }
      // Once told to note nothing, no page is noted.
      std::fill(pages.begin(), pages.end(), 0);
      coder.noteMoves(ModelMarks{});
      coder.encodeBit(1, *c.model);
      EXPECT_EQ(std::count(pages.begin(), pages.end(), 0), all);
    }
  }
}

}  // namespace
}  // namespace tav
