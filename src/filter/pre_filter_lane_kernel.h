// SPDX-License-Identifier: Apache-2.0
// The lane kernel, written once over a lane type: every lane performs the operations of
// filteredLumaPacked and blendChroma in their order and precision, whatever the width of the
// vectors, so each instruction set's build gives the bytes of the plain sweep.
//
// Instruction sets are chosen per function, with [[gnu::target]], never per file: a file compiled
// with -mavx2 would leave AVX2 code in the inline functions it shares with the others (std::min,
// std::vector), and the linker may keep that copy for all of them. The lane type's functions are
// compiled for their target and inline only into functions of that target, so the kernel must
// carry it too: each file that builds the kernel defines TAV_LANE_TARGET before including this
// header, and the template is private to that file. Its lane type L offers, as static functions:
//   kWidth; Ints, Floats, Mask       kWidth lanes of int32_t, of float; a mask of lanes
//   splat(v), lanes()                every lane v; lane i holding i
//   add sub mullo min max abs bitAnd (on Ints), add sub mul div min (on Floats)
//   toFloats(a), truncate(f)         int32_t to float, float to int32_t rounding toward zero
//   shiftCount(n), shiftRight(a, c)  a count held for shiftRight, which shifts in the sign
//   shiftRightBy<n>(a)               a shifted right by n, zeros in
//   greater(a, b), equal(a, b)       masks of a > b (false for NaN), a == b
//   both(m, n), blend(a, b, m)       m and n; b where m holds, else a
//   addWhere(a, m, b)                a + b where m holds, else a
//   incrementWhere(a, m)             a + 1 where m holds, else a
//   signOf(d), withSignOf(a, d)      -1, 0 or 1 as d is negative, zero or positive; a * signOf(d)
//   clampByte(a)                     a limited to 0 .. 255
//   gather(table, i)                 table[i] lane by lane
//   loadBytes(p), storeBytes(p, a)   kWidth bytes widened to lanes; lanes (0 .. 255) to bytes
//   loadWords(p)                     kWidth uint16_t widened to lanes
//   load(p), store(p, a)             kWidth int32_t
#pragma once

#if !defined(TAV_LANE_TARGET)
#error "define TAV_LANE_TARGET before including filter/pre_filter_lane_kernel.h"
#endif

#include <cstddef>
#include <cstdint>

#include "filter/pre_filter_lanes.h"

namespace tav::prefilter {
namespace {

// Steps [sBegin, sEnd) of a band of `count` rows on the buffers; chroma state carried in `state`.
// A band of kLaneRows rows fills kLaneRows / L::kWidth vectors ("groups"); every stage runs over
// the groups in turn, so that their independent chains interleave.
// kUnitWeights: the driver's directional weights, U = 1 and a shift that no difference of 8-bit
// samples reaches, so that every neighbour counts with weight 1.
template <class L, bool kUnitWeights>
[[gnu::target(TAV_LANE_TARGET)]] void laneStepsOn(const LaneKernel& kern, LaneBuffers& buf,
                                                  LaneChromaState& state, int width, int count,
                                                  int sBegin, int sEnd) {
  using Ints = typename L::Ints;
  using Floats = typename L::Floats;
  using Mask = typename L::Mask;
  constexpr int W = L::kWidth;
  constexpr int G = kLaneRows / W;
  static_assert(G * W == kLaneRows, "whole vectors hold the band");
  const BilateralTables& t = *kern.tables;
  Ints laneLag[G];
  Mask rowValid[G];
  for (int g = 0; g < G; ++g) {
    const Ints row = L::add(L::lanes(), L::splat(W * g));
    laneLag[g] = L::mullo(row, L::splat(kRowLag));
    rowValid[g] = L::greater(L::splat(count), row);
  }
  const Ints zero = L::splat(0);
  const Ints minX = L::splat(1);          // x > 1
  const Ints maxX = L::splat(width - 2);  // x < width - 2
  const Ints magnitudeMask = L::splat(kMagnitudeCount - 1);
  const Ints lowGradient = L::splat(kern.lowGradient);
  const Ints highGradient = L::splat(kern.highGradientInt);
  const Ints alongUnit = L::splat(kern.alongUnit);
  const auto shift = L::shiftCount(kern.differenceShift);
  const Floats one = L::splat(1.0f);
  const Floats half = L::splat(0.5f);
  const Floats centreWeight = L::splat(t.weights[4][0]);
  const Floats weightFloor = L::splat(0.000001f);
  const Floats chromaShare = L::splat(kern.chromaBoxShare);
  const Floats chromaKeep = L::splat(kern.chromaKeep);

  Ints box[2][G];
  Ints columns[2][5][G];
  for (int c = 0; c < 2; ++c) {
    for (int g = 0; g < G; ++g) {
      box[c][g] = L::load(state.box[c] + W * g);
      for (int i = 0; i < 5; ++i) columns[c][i][g] = L::load(state.columns[c][i] + W * g);
    }
  }
  uint8_t* const chroma[2] = {buf.chromaA.data(), buf.chromaB.data()};

  for (int s = sBegin; s < sEnd; ++s) {
    const int k = s + kLanePad;
    const int slot = ((s % 5) + 5) % 5;
    const int ownSlot = (slot + 3) % 5;  // the column taken in two steps ago is this one
    Mask valid[G];
    for (int g = 0; g < G; ++g) {
      const Ints xs = L::sub(L::splat(s), laneLag[g]);
      valid[g] = L::both(rowValid[g], L::both(L::greater(xs, minX), L::greater(maxX, xs)));
    }

    // Chroma: take in column x + 2 of rows j - 2 .. j + 2, drop column x - 3.
    for (int c = 0; c < 2; ++c) {
      for (int g = 0; g < G; ++g) {
        const uint8_t* in = chroma[c] + size_t(k + 2) * kLaneSlots + W * g;
        Ints sum = L::loadBytes(in - 2 * kRowLag * kLaneSlots);
        sum = L::add(sum, L::loadBytes(in - kRowLag * kLaneSlots + 1));
        sum = L::add(sum, L::loadBytes(in + 2));
        sum = L::add(sum, L::loadBytes(in + kRowLag * kLaneSlots + 3));
        sum = L::add(sum, L::loadBytes(in + 2 * kRowLag * kLaneSlots + 4));
        box[c][g] = L::add(box[c][g], L::sub(sum, columns[c][slot][g]));
        columns[c][slot][g] = sum;
      }
    }

    // Luma: the 3x3 window, z[3] the sample just written left of each lane's.
    uint8_t* const centre = buf.luma.data() + size_t(k) * kLaneSlots + 2;
    Ints z[9][G];
    for (int i = 0; i < 9; ++i) {
      const int dx = i % 3 - 1;
      const int dy = i / 3 - 1;
      for (int g = 0; g < G; ++g)
        z[i][g] = L::loadBytes(centre + (dx + kRowLag * dy) * kLaneSlots + dy + W * g);
    }
    Ints smooth[G];
    {
      Floats q[G], weightSum[G], sampleSum[G];
      for (int g = 0; g < G; ++g) {
        Ints mn = z[0][g];
        Ints mx = z[0][g];
        for (int i = 1; i < 9; ++i) {
          mn = L::min(mn, z[i][g]);
          mx = L::max(mx, z[i][g]);
        }
        q[g] = L::gather(t.contrast.data(), L::sub(mx, mn));
        weightSum[g] = L::splat(0.0f);
        sampleSum[g] = L::splat(0.0f);
      }
      for (int i = 0; i < 9; ++i) {
        for (int g = 0; g < G; ++g) {
          const Floats tableWeight =
              i == 4 ? centreWeight
                     : L::gather(t.weights[size_t(i)].data(), L::abs(L::sub(z[i][g], z[4][g])));
          const Floats weight = L::mul(tableWeight, q[g]);
          weightSum[g] = L::add(weightSum[g], weight);
          sampleSum[g] = L::add(sampleSum[g], L::mul(weight, L::toFloats(z[i][g])));
        }
      }
      for (int g = 0; g < G; ++g) {
        const Floats mean = L::add(L::div(sampleSum[g], weightSum[g]), half);
        smooth[g] = L::blend(z[4][g], L::clampByte(L::truncate(mean)),
                             L::greater(weightSum[g], weightFloor));
      }
    }

    Ints luma[G];
    for (int g = 0; g < G; ++g) {
      const Ints v = z[4][g];
      // The gradient's magnitude and direction from the first pass.
      const Ints packed = L::loadWords(buf.gradients.data() + size_t(k) * kLaneRows + W * g);
      const Ints b = L::bitAnd(packed, magnitudeMask);

      // Directional: the neighbours at steps 1, -1 (factor 4), 2, -2 (factor 2). Directions d and
      // d + 4 reach the same four neighbours with the same factors, so the lanes' neighbours are
      // loaded for each of the four lines through the centre and picked by d & 3.
      const Ints line = L::bitAnd(L::template shiftRightBy<kMagnitudeBits>(packed), L::splat(3));
      const Mask onLine1 = L::equal(line, L::splat(1));
      const Mask onLine2 = L::equal(line, L::splat(2));
      const Mask onLine3 = L::equal(line, L::splat(3));
      constexpr int kSteps[4] = {1, -1, 2, -2};
      Ints diff[4];
      for (int n = 0; n < 4; ++n) {
        const uint8_t* at = centre + W * g;
        Ints neighbour = L::loadBytes(at + kSteps[n] * kern.directionOffset[0]);
        neighbour =
            L::blend(neighbour, L::loadBytes(at + kSteps[n] * kern.directionOffset[1]), onLine1);
        neighbour =
            L::blend(neighbour, L::loadBytes(at + kSteps[n] * kern.directionOffset[2]), onLine2);
        neighbour =
            L::blend(neighbour, L::loadBytes(at + kSteps[n] * kern.directionOffset[3]), onLine3);
        diff[n] = L::sub(neighbour, v);
      }
      Ints directional;
      if constexpr (kUnitWeights) {
        // Every neighbour counts with weight 1: S = 4 (s1 + s-1) + 2 (s2 + s-2) of the signs,
        // N = 12, and (S + 6) / 12 is 1 when S >= 6 and 0 otherwise (S lies in -12 .. 12).
        const Ints near = L::add(L::signOf(diff[0]), L::signOf(diff[1]));
        const Ints far = L::add(L::signOf(diff[2]), L::signOf(diff[3]));
        const Ints halfSum = L::add(L::add(near, near), far);  // S / 2
        const Mask up = L::greater(halfSum, L::splat(2));
        directional = L::min(L::incrementWhere(v, up), L::splat(255));
      } else {
        Ints along = zero;
        Ints alongCount = zero;
        for (int n = 0; n < 4; ++n) {
          const Ints weight = L::sub(alongUnit, L::shiftRight(L::abs(diff[n]), shift));
          const Mask counts = L::greater(weight, zero);
          const int factor = n < 2 ? 4 : 2;
          const Ints term = L::withSignOf(L::mullo(weight, L::splat(factor)), diff[n]);
          along = L::addWhere(along, counts, term);
          alongCount = L::addWhere(alongCount, counts, L::splat(factor));
        }
        const Mask hasCount = L::greater(alongCount, zero);
        const Ints numerator = L::add(along, L::template shiftRightBy<1>(alongCount));
        const Ints divisor = L::max(alongCount, L::splat(1));
        const Ints quotient = L::truncate(L::div(L::toFloats(numerator), L::toFloats(divisor)));
        directional = L::blend(v, L::clampByte(L::add(v, quotient)), hasCount);
      }

      // The blend of fillMagnitudeTables and filteredLumaPacked, operation for operation.
      const Floats bf = L::toFloats(b);
      const Floats a = L::min(L::div(bf, L::splat(kern.highGradient)), one);
      const Floats keep = L::add(L::mul(L::sub(one, a), L::splat(kern.keepFlat)),
                                 L::mul(a, L::splat(kern.keepEdge)));
      const Floats restOf = L::sub(one, keep);
      const Floats mix = L::div(L::toFloats(L::sub(b, lowGradient)), L::splat(kern.gradientSpan));
      const Floats mixRest = L::sub(one, mix);
      const Ints mixed = L::truncate(L::add(L::add(L::mul(mixRest, L::toFloats(smooth[g])), half),
                                            L::mul(mix, L::toFloats(directional))));
      const Mask isFlat = L::greater(lowGradient, b);
      const Mask isMixed = L::greater(highGradient, b);
      const Ints chosen = L::blend(L::blend(directional, mixed, isMixed), smooth[g], isFlat);
      const Floats blended =
          L::add(L::add(L::mul(restOf, L::toFloats(chosen)), L::mul(keep, L::toFloats(v))), half);
      luma[g] = L::blend(v, L::clampByte(L::truncate(blended)), valid[g]);
    }

    // Chroma blends; the box keeps each byte's new value for the columns still to come.
    for (int c = 0; c < 2; ++c) {
      for (int g = 0; g < G; ++g) {
        uint8_t* at = chroma[c] + size_t(k) * kLaneSlots + 2 + W * g;
        const Ints old = L::loadBytes(at);
        const Floats mixedChroma = L::add(L::add(L::mul(L::toFloats(box[c][g]), chromaShare),
                                                 L::mul(L::toFloats(old), chromaKeep)),
                                          half);
        const Ints now = L::blend(old, L::clampByte(L::truncate(mixedChroma)), valid[g]);
        const Ints change = L::sub(now, old);
        box[c][g] = L::add(box[c][g], change);
        columns[c][ownSlot][g] = L::add(columns[c][ownSlot][g], change);
        L::storeBytes(at, now);
      }
    }
    for (int g = 0; g < G; ++g) L::storeBytes(centre + W * g, luma[g]);
  }

  for (int c = 0; c < 2; ++c) {
    for (int g = 0; g < G; ++g) {
      L::store(state.box[c] + W * g, box[c][g]);
      for (int i = 0; i < 5; ++i) L::store(state.columns[c][i] + W * g, columns[c][i][g]);
    }
  }
}

// The kernel's two builds on lane type L.
template <class L>
LaneSteps laneStepsOf() {
  return {&laneStepsOn<L, false>, &laneStepsOn<L, true>};
}

}  // namespace
}  // namespace tav::prefilter
