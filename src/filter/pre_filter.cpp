// Encoder pre-filter: Sobel gradients, then one in-place sweep of luma blends and chroma pulls.
#include "filter/pre_filter.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "filter/pre_filter_sweep.h"

namespace tav {
namespace {

// Sobel sums of 8-bit samples lie within +-4 * 255, so 16 bits hold them exactly and halve the
// memory of the two gradient planes.
using Gradient = int16_t;

struct Direction {
  int dx;
  int dy;
};
// Index d of the pseudo-angle, y growing downward.
constexpr Direction kDirections[8] = {{1, 0},  {1, -1}, {0, -1}, {-1, -1},
                                      {-1, 0}, {-1, 1}, {0, 1},  {1, 1}};

// Products of the parameters that every sample uses; each is the float the per-sample formula
// would compute, so hoisting them changes no result.
struct SweepConstants {
  float rangeScale;      // 1 - 0.3 s: range table index per level of difference
  float contrastScale;   // 0.1 s: exponent of Q per level of window contrast
  float highGradient;    // B at which the edge weight reaches 1
  float gradientSpan;    // high - low gradient, the width of the mixed branch
  int alongUnit;         // U, the base weight of a directional neighbour
  int differenceShift;   // differences below 1 << shift keep the full weight U
  float chromaBoxShare;  // 0.04 e: the weight of each byte of the 5x5 box
  float chromaKeep;      // 1 - e: the share of the old chroma byte
};

SweepConstants makeSweepConstants(const PreFilterParams& p) {
  const float s = p.strength;
  const float e = 0.2f * s;
  SweepConstants k{};
  k.rangeScale = 1.0f - 0.3f * s;
  k.contrastScale = 0.1f * s;
  k.highGradient = float(p.highGradient);
  k.gradientSpan = float(p.highGradient - p.lowGradient);
  k.alongUnit = int(float(p.alongWeight) * (1.0f - 0.4f * s));
  k.differenceShift = (int(2.0f * s) + p.shiftBase) & 31;
  k.chromaBoxShare = 0.04f * e;
  k.chromaKeep = 1.0f - e;
  return k;
}

inline int clampByte(int v) { return std::clamp(v, 0, 255); }

// The interleaved picture as the filter addresses it.
struct Picture {
  uint8_t* bytes;
  int width;
  int height;
  int channels;
  int luma;

  size_t offset(int x, int y) const {
    return (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
  }
  int lumaAt(int x, int y) const { return bytes[offset(x, y) + luma]; }
};

// Below this many samples per thread the Sobel pass is not worth a parallel region; the thread
// count changes no byte.
constexpr size_t kMinGradientSamplesPerThread = 16384;

void computeGradients(const Picture& pic, Gradient* gx, Gradient* gy) {
  const int w = pic.width;
  const int h = pic.height;
  const size_t samples = size_t(w) * size_t(h);
  const int threads = int(std::clamp<size_t>(samples / kMinGradientSamplesPerThread, 1,
                                             size_t(omp_get_max_threads())));
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const int tl = pic.lumaAt(x - 1, y - 1), t = pic.lumaAt(x, y - 1), tr = pic.lumaAt(x + 1, y - 1);
      const int l = pic.lumaAt(x - 1, y), r = pic.lumaAt(x + 1, y);
      const int bl = pic.lumaAt(x - 1, y + 1), b = pic.lumaAt(x, y + 1), br = pic.lumaAt(x + 1, y + 1);
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      gx[i] = Gradient((tr + 2 * r + br) - (tl + 2 * l + bl));
      gy[i] = Gradient((tl + 2 * t + tr) - (bl + 2 * b + br));
    }
  }
}

// 3x3 bilateral average of the current luma around (x, y); v is the centre.
int bilateral(const PreFilterParams& p, const SweepConstants& k, const Picture& pic, int x, int y,
              int v) {
  int z[9];
  for (int i = 0; i < 9; ++i) z[i] = pic.lumaAt(x - 1 + i % 3, y - 1 + i / 3);
  int mn = z[0];
  int mx = z[0];
  for (int i = 1; i < 9; ++i) {
    mn = std::min(mn, z[i]);
    mx = std::max(mx, z[i]);
  }
  const float q = std::exp(k.contrastScale * float(mn - mx));
  // Nine terms summed in kernel order; the order is part of the result in single precision.
  float weightSum = 0.0f;
  float sampleSum = 0.0f;
  for (int i = 0; i < 9; ++i) {
    float weight;
    if (i == 4) {
      weight = p.rangeTable[0] * p.spatialKernel[4] * q;
    } else {
      // At most 193 with the driver's strength; the limit only guards other parameter sets.
      const int index = std::min(int(k.rangeScale * float(std::abs(z[i] - v))), 255);
      weight = p.rangeTable[size_t(index)] * p.spatialKernel[size_t(i)] * q;
    }
    weightSum += weight;
    sampleSum += weight * float(z[i]);
  }
  // Only a window of very high contrast (at least 173 levels) drives the sum this low.
  if (!(weightSum > 0.000001f)) return v;
  return clampByte(int(sampleSum / weightSum + 0.5f));
}

// The nudge of v toward its four neighbours along the gradient direction.
int directional(const SweepConstants& k, const Picture& pic, int x, int y, int v, int gx, int gy) {
  Direction dir = kDirections[0];
  if (gx != 0 || gy != 0) {
    const int ax = std::abs(gx);
    const int ay = std::abs(gy);
    int angle;  // pseudo-angle in 0..512
    if (ay < ax) {
      const int g = ay * 256 / ax;
      angle = gy <= 0 ? 512 - g : g;
    } else {
      const int g = ax * 256 / ay;
      angle = gx <= 0 ? g + 256 : 256 - g;
    }
    dir = kDirections[((angle + 32) >> 6) & 7];
  }
  struct Neighbour {
    int step;
    int factor;
  };
  constexpr Neighbour kNeighbours[4] = {{1, 4}, {-1, 4}, {2, 2}, {-2, 2}};
  int sum = 0;
  int count = 0;
  for (const Neighbour& nb : kNeighbours) {
    const int nx = std::clamp(x + nb.step * dir.dx, 0, pic.width - 1);
    const int ny = std::clamp(y + nb.step * dir.dy, 0, pic.height - 1);
    const int n = pic.lumaAt(nx, ny);
    const int weight = k.alongUnit - (std::abs(n - v) >> k.differenceShift);
    if (weight > 0) {
      const int sign = (n > v) - (n < v);
      sum += sign * weight * nb.factor;
      count += nb.factor;
    }
  }
  if (count == 0) return v;
  return clampByte(v + (sum + count / 2) / count);
}

// The new luma byte at (x, y) from the current picture and the sample's unfiltered gradient.
int filteredLuma(const PreFilterParams& p, const SweepConstants& k, const Picture& pic, int x,
                 int y, int gx, int gy) {
  const int v = pic.lumaAt(x, y);
  const int b = std::abs(gx) + std::abs(gy);
  const float a = std::min(float(b) / k.highGradient, 1.0f);
  const float keep = (1.0f - a) * p.keepFlat + a * p.keepEdge;
  int g;
  if (b < p.lowGradient) {
    g = bilateral(p, k, pic, x, y, v);
  } else if (b < p.highGradient) {
    const float t = float(b - p.lowGradient) / k.gradientSpan;
    const int smooth = bilateral(p, k, pic, x, y, v);
    const int along = directional(k, pic, x, y, v, gx, gy);
    g = int((1.0f - t) * float(smooth) + 0.5f + t * float(along));
  } else {
    g = directional(k, pic, x, y, v, gx, gy);
  }
  return clampByte(int((1.0f - keep) * float(g) + keep * float(v) + 0.5f));
}

inline uint8_t blendChroma(const SweepConstants& k, int boxSum, int old) {
  return uint8_t(clampByte(int(float(boxSum) * k.chromaBoxShare + float(old) * k.chromaKeep)));
}

// The plain in-place sweep, read as the format describes it: it defines the result.
void sweepSequential(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                     const Gradient* gx, const Gradient* gy) {
  const int w = pic.width;
  const int h = pic.height;
  const int chroma[2] = {p.chromaChannelA, p.chromaChannelB};
  for (int y = 2; y < h - 2; ++y) {
    for (int x = 2; x < w - 2; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      const size_t at = pic.offset(x, y);
      pic.bytes[at + pic.luma] = uint8_t(filteredLuma(p, k, pic, x, y, gx[i], gy[i]));
      for (const int c : chroma) {
        int box = 0;
        for (int yy = y - 2; yy <= y + 2; ++yy) {
          const int row = std::clamp(yy, 0, h - 1);
          for (int xx = x - 2; xx <= x + 2; ++xx) {
            box += pic.bytes[pic.offset(std::min(xx, w - 1), row) + c];
          }
        }
        pic.bytes[at + c] = blendChroma(k, box, pic.bytes[at + c]);
      }
    }
  }
}

// Columns a row announces at once; finer steps cost more cache traffic than they gain.
constexpr int kPublishEvery = 16;

// How far one row of the wavefront has come: every column below `done` holds its final bytes.
struct alignas(64) RowProgress {
  std::atomic<int> done{0};
};

inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Row y of the sweep with the chroma box sums carried from column to column. Before column x it
// needs the row above final up to column x + 2 (luma 3x3 window, directional neighbours and the
// 5x5 chroma box reach 2 columns right); it publishes its own progress for the row below. The rows
// under it trail by the same distance, so the bytes it reads there are still unfiltered, exactly
// as in the sequential sweep.
void sweepRowTrailing(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                      const Gradient* gx, const Gradient* gy, int y, const RowProgress* above,
                      RowProgress& own) {
  const int w = pic.width;
  const int chroma[2] = {p.chromaChannelA, p.chromaChannelB};
  int aboveDone = above == nullptr ? INT_MAX : 2;
  auto waitForAbove = [&](int needed) {
    int spins = 0;
    while (aboveDone < needed) {
      aboveDone = above->done.load(std::memory_order_acquire);
      if (aboveDone >= needed) break;
      relaxCpu();
      if (++spins % 256 == 0) std::this_thread::yield();
    }
  };
  // Rows y - 2 .. y + 2 always lie inside the picture here (y runs over 2 .. height - 3) and so do
  // columns x - 2 .. x + 2, so the box needs none of the index limits of the plain sweep.
  // columns[j][c % 5] is the sum of channel chroma[j] over the five rows in column c, as it stood
  // when the column entered the box, corrected when the sweep rewrites its byte in row y.
  int columns[2][5];
  int box[2] = {0, 0};
  waitForAbove(2 + 3);
  for (int j = 0; j < 2; ++j) {
    for (int c = 0; c < 5; ++c) {
      int sum = 0;
      for (int yy = y - 2; yy <= y + 2; ++yy) sum += pic.bytes[pic.offset(c, yy) + chroma[j]];
      columns[j][c] = sum;
      box[j] += sum;
    }
  }
  for (int x = 2; x < w - 2; ++x) {
    if (x > 2) {
      waitForAbove(x + 3);
      const int entering = x + 2;
      for (int j = 0; j < 2; ++j) {
        int sum = 0;
        for (int yy = y - 2; yy <= y + 2; ++yy) {
          sum += pic.bytes[pic.offset(entering, yy) + chroma[j]];
        }
        int& slot = columns[j][entering % 5];  // the slot of column x - 3, which leaves the box
        box[j] += sum - slot;
        slot = sum;
      }
    }
    const size_t i = size_t(y) * size_t(w) + size_t(x);
    const size_t at = pic.offset(x, y);
    pic.bytes[at + pic.luma] = uint8_t(filteredLuma(p, k, pic, x, y, gx[i], gy[i]));
    for (int j = 0; j < 2; ++j) {
      const int old = pic.bytes[at + chroma[j]];
      const uint8_t now = blendChroma(k, box[j], old);
      pic.bytes[at + chroma[j]] = now;
      columns[j][x % 5] += now - old;
      box[j] += now - old;
    }
    if ((x + 1) % kPublishEvery == 0) own.done.store(x + 1, std::memory_order_release);
  }
  own.done.store(INT_MAX, std::memory_order_release);
}

void sweepWavefront(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                    const Gradient* gx, const Gradient* gy) {
  const int h = pic.height;
  std::vector<RowProgress> progress(static_cast<size_t>(h));
  // A thread beyond the row count would have nothing to do.
  const int threads = std::min(omp_get_max_threads(), h - 4);
#pragma omp parallel num_threads(threads)
  {
    // Rows dealt round-robin: each thread takes its rows top to bottom, so every row it waits on
    // belongs to a thread that is already at work on it or will reach it without waiting on this
    // one, and the sweep cannot stall.
    const int team = omp_get_num_threads();
    for (int y = 2 + omp_get_thread_num(); y < h - 2; y += team) {
      const RowProgress* above = y > 2 ? &progress[size_t(y - 1)] : nullptr;
      sweepRowTrailing(p, k, pic, gx, gy, y, above, progress[size_t(y)]);
    }
  }
}

}  // namespace

PreFilterParams makePreFilterParams(int width, int height, int channels) {
  PreFilterParams p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  // e^(-k^2 / (2 * 20^2)) with k^2 taken to float first, as the format's table is built.
  p.rangeTable[0] = 1.0f;
  for (int k = 1; k < 256; ++k) p.rangeTable[size_t(k)] = std::exp(float(k * k) * -0.00125f);
  // e^(-d^2 / 4.5) for squared distances 2 (corners), 1 (edges) and 0 (centre), rounded to float.
  constexpr float kCorner = 0.6411803960800171f;
  constexpr float kEdge = 0.8007373809814453f;
  p.spatialKernel = {kCorner, kEdge, kCorner, kEdge, 1.0f, kEdge, kCorner, kEdge, kCorner};
  return p;
}

PreFilterSweep defaultPreFilterSweep() {
  const char* force = std::getenv("TAV_FORCE_SCALAR");
  const bool forced = force != nullptr && force[0] != '\0' && std::strcmp(force, "0") != 0;
  return forced ? PreFilterSweep::kSequential : PreFilterSweep::kWavefront;
}

void preFilterWithSweep(const PreFilterParams& params, uint8_t* image, PreFilterSweep sweep) {
  // Pass 2 touches only rows and columns 2 .. size - 3.
  if (image == nullptr || params.width <= 4 || params.height <= 4) return;
  const Picture pic{image, params.width, params.height, params.channels, params.lumaChannel};
  const size_t samples = size_t(params.width) * size_t(params.height);
  std::vector<Gradient> gx(samples);
  std::vector<Gradient> gy(samples);
  computeGradients(pic, gx.data(), gy.data());
  const SweepConstants k = makeSweepConstants(params);
  if (sweep == PreFilterSweep::kSequential) {
    sweepSequential(params, k, pic, gx.data(), gy.data());
  } else {
    sweepWavefront(params, k, pic, gx.data(), gy.data());
  }
}

void preFilter(const PreFilterParams& params, uint8_t* image) {
  preFilterWithSweep(params, image, defaultPreFilterSweep());
}

}  // namespace tav
