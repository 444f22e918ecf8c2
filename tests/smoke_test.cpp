// SPDX-License-Identifier: Apache-2.0
// Checks that the test harness itself runs.
#include <gtest/gtest.h>

#include "common/limits.h"

TEST(Limits, PictureLimits) {
  EXPECT_TRUE(tav::withinPictureLimits(1, 1));
  EXPECT_FALSE(tav::withinPictureLimits(0, 1));
  EXPECT_FALSE(tav::withinPictureLimits(16385, 16384));
  EXPECT_TRUE(tav::withinPictureLimits(16384, 16384));
}
