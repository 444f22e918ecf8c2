// SPDX-License-Identifier: Apache-2.0
// The even/odd butterfly network of the 16-, 32- and 64-point transforms, written once over any
// lane type (see dct_lanes.h), with the scales that make each line orthonormal.
#pragma once

#include <array>

#include "transform/dct_lanes.h"

namespace tav::dct {

// Rotation pairs of the odd half of an L-point network: sqrt(2)·cos and sqrt(2)·sin of
// (2n+1)·pi/(2L) for n < L/4, to six decimals (the values the format's results come from).
template <int L>
struct OddRotations;
template <>
struct OddRotations<4> {
  static constexpr float kCos[] = {1.306563f};
  static constexpr float kSin[] = {0.541196f};
};
template <>
struct OddRotations<8> {
  static constexpr float kCos[] = {1.38704f, 1.175876f};
  static constexpr float kSin[] = {0.275899f, 0.785695f};
};
template <>
struct OddRotations<16> {
  static constexpr float kCos[] = {1.407404f, 1.353318f, 1.247225f, 1.093202f};
  static constexpr float kSin[] = {0.138617f, 0.410525f, 0.666656f, 0.897168f};
};
template <>
struct OddRotations<32> {
  static constexpr float kCos[] = {1.41251f,  1.398907f, 1.371831f, 1.331544f,
                                   1.278434f, 1.213011f, 1.135907f, 1.047863f};
  static constexpr float kSin[] = {0.069392f, 0.207508f, 0.343626f, 0.476434f,
                                   0.604654f, 0.727051f, 0.842446f, 0.949728f};
};
template <>
struct OddRotations<64> {
  static constexpr float kCos[] = {1.413788f, 1.410382f, 1.403578f, 1.393393f, 1.379851f, 1.362985f,
                                   1.342836f, 1.319451f, 1.292888f, 1.26321f,  1.230489f, 1.194803f,
                                   1.15624f,  1.11489f,  1.070855f, 1.02424f};
  static constexpr float kSin[] = {0.034707f, 0.104036f, 0.173115f, 0.241777f, 0.309856f, 0.377189f,
                                   0.443613f, 0.508968f, 0.573098f, 0.635846f, 0.697063f, 0.756601f,
                                   0.814316f, 0.870069f, 0.923726f, 0.975158f};
};

// The 4-point rotation at the end of the pure even chain of a 32- or 64-point line carries the
// output scale itself: cos(pi/8)·c and sin(pi/8)·c with c = 1/4 (N = 32) or 1/sqrt(32) (N = 64).
template <int N>
struct FoldedRotation;
template <>
struct FoldedRotation<32> {
  static constexpr float kCos = 0.23097f;
  static constexpr float kSin = 0.095671f;
};
template <>
struct FoldedRotation<64> {
  static constexpr float kCos = 0.16332f;
  static constexpr float kSin = 0.06765f;
};

// Unnormalised N-point DCT-II. Each output k comes out multiplied by sqrt(2)^gainExponent(N, k),
// the gain of the sqrt(2)-scaled rotations and of the unscaled 2-point butterflies on its path.
// Even outputs are the N/2-point transform of the sums x[n] + x[N-1-n]; odd outputs are the
// DCT-IV of the differences, computed as rotations of the pairs (d[n], d[N/2-1-n]) followed by
// two N/4-point DCT-IIs that meet in a sum-and-difference stage. Top is the line length when
// the network lies on the even chain of a 32- or 64-point line (see FoldedRotation), else 0.
template <int N, int Top, class V>
TAV_DCT_INLINE void forwardNetwork(const V* x, V* out) {
  if constexpr (N == 1) {
    out[0] = x[0];
  } else if constexpr (N == 2) {
    out[0] = x[0] + x[1];
    out[1] = x[0] - x[1];
  } else {
    constexpr int M = N / 2;
    constexpr int Q = M / 2;
    V sums[M];
    V diffs[M];
    for (int n = 0; n < M; ++n) {
      sums[n] = x[n] + x[N - 1 - n];
      diffs[n] = x[n] - x[N - 1 - n];
    }
    V even[M];
    forwardNetwork<M, Top>(sums, even);
    for (int m = 0; m < M; ++m) out[2 * m] = even[m];
    if constexpr (N == 4 && Top != 0) {
      constexpr float c = FoldedRotation<Top>::kCos;
      constexpr float s = FoldedRotation<Top>::kSin;
      out[1] = c * diffs[0] + s * diffs[1];
      out[3] = s * diffs[0] - c * diffs[1];
    } else {
      V rotA[Q];
      V rotB[Q];
      for (int n = 0; n < Q; ++n) {
        const float c = OddRotations<N>::kCos[n];
        const float s = OddRotations<N>::kSin[n];
        rotA[n] = c * diffs[n] + s * diffs[M - 1 - n];
        // The second component carries the sign (-1)^(n+1), so no stage needs a negation.
        if (n % 2 == 0) {
          rotB[n] = s * diffs[n] - c * diffs[M - 1 - n];
        } else {
          rotB[n] = c * diffs[M - 1 - n] - s * diffs[n];
        }
      }
      V g[Q];
      V h[Q];
      forwardNetwork<Q, 0>(rotA, g);
      forwardNetwork<Q, 0>(rotB, h);
      out[1] = g[0];
      for (int m = 1; m < Q; ++m) {
        out[4 * m - 1] = g[m] + h[Q - m];
        out[4 * m + 1] = g[m] - h[Q - m];
      }
      out[N - 1] = h[0];
    }
  }
}

// The transpose of forwardNetwork, operation for operation in reverse: an unnormalised DCT-III
// that ends in the sum-and-difference stage giving z[n] and z[N-1-n].
template <int N, int Top, class V>
TAV_DCT_INLINE void inverseNetwork(const V* w, V* z) {
  if constexpr (N == 1) {
    z[0] = w[0];
  } else if constexpr (N == 2) {
    z[0] = w[0] + w[1];
    z[1] = w[0] - w[1];
  } else {
    constexpr int M = N / 2;
    constexpr int Q = M / 2;
    V even[M];
    for (int m = 0; m < M; ++m) even[m] = w[2 * m];
    V sums[M];
    inverseNetwork<M, Top>(even, sums);
    V diffs[M];
    if constexpr (N == 4 && Top != 0) {
      constexpr float c = FoldedRotation<Top>::kCos;
      constexpr float s = FoldedRotation<Top>::kSin;
      diffs[0] = c * w[1] + s * w[3];
      diffs[1] = s * w[1] - c * w[3];
    } else {
      V g[Q];
      V h[Q];
      g[0] = w[1];
      h[0] = w[N - 1];
      for (int m = 1; m < Q; ++m) {
        g[m] = w[4 * m - 1] + w[4 * m + 1];
        h[Q - m] = w[4 * m - 1] - w[4 * m + 1];
      }
      V rotA[Q];
      V rotB[Q];
      inverseNetwork<Q, 0>(g, rotA);
      inverseNetwork<Q, 0>(h, rotB);
      for (int n = 0; n < Q; ++n) {
        const float c = OddRotations<N>::kCos[n];
        const float s = OddRotations<N>::kSin[n];
        if (n % 2 == 0) {
          diffs[n] = c * rotA[n] + s * rotB[n];
          diffs[M - 1 - n] = s * rotA[n] - c * rotB[n];
        } else {
          diffs[n] = c * rotA[n] - s * rotB[n];
          diffs[M - 1 - n] = s * rotA[n] + c * rotB[n];
        }
      }
    }
    for (int n = 0; n < M; ++n) {
      z[n] = sums[n] + diffs[n];
      z[N - 1 - n] = sums[n] - diffs[n];
    }
  }
}

// Exponent e of the gain sqrt(2)^e that forwardNetwork<n> leaves on output k. Odd outputs
// gain one step in their rotation plus what the inner n/4-point transform leaves; the two
// inner outputs that meet in one sum carry the same gain.
constexpr int gainExponent(int n, int k) {
  if (n == 1) return 0;
  if (n == 2) return k;
  if (k % 2 == 0) return gainExponent(n / 2, k / 2);
  const int m = n / 2;
  const int q = (k - 1) / 2;
  const int inner = (q == 0 || q == m - 1) ? 0 : (q + 1) / 2;
  return 1 + gainExponent(m / 2, inner);
}

// 2^(-u/2) to six decimals: 1/sqrt(16), 1/sqrt(32), ... are the format's scale factors.
inline constexpr float kHalfOctaveScale[] = {1.0f,      0.707107f, 0.5f,      0.353553f, 0.25f,
                                             0.176777f, 0.125f,    0.088388f, 0.0625f};

constexpr int log2Of(int n) { return n <= 1 ? 0 : 1 + log2Of(n / 2); }

// Per-output factor c(k) / sqrt(2)^gainExponent(N, k), with c(0) = 1/sqrt(N) and
// c(k) = sqrt(2/N); 1 where a folded rotation already applied it.
template <int N, int Top>
constexpr std::array<float, N> makeLineScales() {
  std::array<float, N> scales{};
  for (int k = 0; k < N; ++k) {
    if (Top != 0 && (k == N / 4 || k == 3 * N / 4)) {
      scales[k] = 1.0f;
    } else {
      const int u = k == 0 ? log2Of(N) : log2Of(N) - 1 + gainExponent(N, k);
      scales[k] = kHalfOctaveScale[u];
    }
  }
  return scales;
}

// Orthonormal DCT-II of one line: the network, then one scale per output.
template <int N, int Top, class V>
TAV_DCT_INLINE void forwardLine(const V* x, V* y) {
  constexpr std::array<float, N> kScales = makeLineScales<N, Top>();
  V t[N];
  forwardNetwork<N, Top>(x, t);
  for (int k = 0; k < N; ++k) y[k] = t[k] * kScales[k];
}

// Orthonormal DCT-III of one line: one scale per input, then the transposed network.
template <int N, int Top, class V>
TAV_DCT_INLINE void inverseLine(const V* x, V* y) {
  constexpr std::array<float, N> kScales = makeLineScales<N, Top>();
  V w[N];
  for (int k = 0; k < N; ++k) w[k] = x[k] * kScales[k];
  inverseNetwork<N, Top>(w, y);
}

template <int N, int Top>
struct ForwardLineKernel {
  template <class V>
  TAV_DCT_INLINE static void run(const V* x, V* y) {
    forwardLine<N, Top>(x, y);
  }
};

template <int N, int Top>
struct InverseLineKernel {
  template <class V>
  TAV_DCT_INLINE static void run(const V* x, V* y) {
    inverseLine<N, Top>(x, y);
  }
};

}  // namespace tav::dct
