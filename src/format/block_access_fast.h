// SPDX-License-Identifier: Apache-2.0
// Vector forms of the block gathers and stores, for the fast paths of the decoder and the
// pipelined encoder. Each reads and writes exactly the entries and bytes of SampleView's own
// gather and store, which stay the definition (and what the plain paths use).
#pragma once

#include <cstdint>

#include "format/sample_view.h"

namespace tav {

// SampleView::gather, interleaved channels of 3 or 4 bytes per pixel eight samples at a time.
void gatherFast(const SampleView& source, int x, int y, int size, int32_t* block);
// SampleView::store, sixteen (or eight) samples at a time.
void storeFast(const SampleView& target, int x, int y, int size, const int32_t* reconstruction);

}  // namespace tav
