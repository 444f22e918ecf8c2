// SPDX-License-Identifier: Apache-2.0
// The kernels of one run of the pre-filter, as its entry point picks them, and the fast sweeps
// of its second pass that run on them.
#pragma once

#include "common/progress.h"
#include "filter/pre_filter_gradients.h"
#include "filter/pre_filter_lanes.h"
#include "filter/pre_filter_sweep.h"
#include "filter/pre_filter_tables.h"

namespace tav::prefilter {

// How far a band has come: every column of its last row below `done` holds its final bytes.
struct alignas(64) BandProgress {
  Progress done;
  // The lane sweep: 1 once the band has handed the band below the gradients of its first row.
  Progress handedOver;
};

// What one run of the pre-filter runs on, picked in one place (preFilterKernels in
// pre_filter.cpp) from what the processor has.
struct PreFilterKernels {
  PreFilterSweep sweep;       // the sweep asked for, or the one that stands in for it
  GradientKernels gradients;  // the first pass of the fast sweeps
  LaneSteps laneSteps;        // the lane sweeps: the lane kernel's build
  LaneCopyInFn laneCopyIn;    // the lane sweeps: the copy of a band's inner columns
};

// The wavefront: bands of four rows on all threads, each trailing the band above, on gradients
// the first pass packed for the whole picture.
void sweepWavefront(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                    const PackedGradient* gradients);

// The lane kernel's limits on the parameters.
bool laneKernelHandles(const PreFilterParams& p, const SweepConstants& k);

// The lane sweep: bands of sixteen rows in vector lanes; each band works out its own gradients.
void sweepLanes(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                const PreFilterKernels& kernels);

}  // namespace tav::prefilter
