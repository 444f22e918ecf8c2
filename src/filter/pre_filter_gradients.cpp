// SPDX-License-Identifier: Apache-2.0
// The first pass of the fast sweeps: its loops on the baseline instruction set, and its run over
// the whole picture on all threads.
#include "filter/pre_filter_gradients.h"

#include <algorithm>
#include <vector>

#include "common/parallel.h"

namespace tav::prefilter {

void packGradientsDefault(const int16_t* gx, const int16_t* gy, size_t n, PackedGradient* out) {
  packGradientsBody(gx, gy, n, out);
}
void sobelRowDefault(const int16_t* up, const int16_t* mid, const int16_t* down, int width,
                     int16_t* gx, int16_t* gy) {
  sobelRowBody(up, mid, down, width, gx, gy);
}

void packedGradientsFast(const GradientKernels& kernels, const Picture& pic, PackedGradient* out) {
  const int w = pic.width;
  const int h = pic.height;
  const ptrdiff_t rowsPerPart = std::max<ptrdiff_t>(1, kMinGradientSamplesPerThread / size_t(w));
  // Each part's three luma rows and two gradient rows, allocated here: the parts must not throw.
  std::vector<int16_t> scratch(size_t(rangeCount(h - 2, rowsPerPart, pic.workers)) * size_t(w) * 5);
  parallelRanges(h - 2, rowsPerPart, [&](int part, ptrdiff_t begin, ptrdiff_t end) {
    packedGradientRows(kernels, pic, int(begin) + 1, int(end) + 1,
                       scratch.data() + size_t(part) * size_t(w) * 5,
                       [&](int y) { return out + size_t(y) * size_t(w); });
  }, pic.workers);
}

}  // namespace tav::prefilter
