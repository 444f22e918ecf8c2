// SPDX-License-Identifier: Apache-2.0
// The perceptual score of the rate-distortion benchmark: luma MS-SSIM.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tav::measure {

// Multi-scale SSIM (Wang, Simoncelli and Bovik 2003) of two luma planes: 11-tap Gaussian
// windows of sigma 1.5 at every sample, five scales each halved by 2x2 averaging, the
// contrast-structure term of every scale and the luminance term of the last one weighed
// by the published exponents. Scales smaller than a window end the pyramid early, with the
// exponents of the scales kept renormalised.
inline double msSsim(std::vector<double> a, std::vector<double> b, int width, int height) {
  constexpr double kWeights[5] = {0.0448, 0.2856, 0.3001, 0.2363, 0.1333};
  constexpr int kRadius = 5;
  double kernel[2 * kRadius + 1];
  double norm = 0;
  for (int i = -kRadius; i <= kRadius; ++i) norm += kernel[i + kRadius] = std::exp(-i * i / 4.5);
  for (double& k : kernel) k /= norm;
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  // Gaussian-weighted mean over the valid windows of one plane, separable.
  auto blur = [&](const std::vector<double>& in, int w, int h) {
    const int ow = w - 2 * kRadius, oh = h - 2 * kRadius;
    std::vector<double> rows(static_cast<size_t>(ow) * h), out(static_cast<size_t>(ow) * oh);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < ow; ++x) {
        double sum = 0;
        for (int k = 0; k <= 2 * kRadius; ++k)
          sum += kernel[k] * in[static_cast<size_t>(y) * w + x + k];
        rows[static_cast<size_t>(y) * ow + x] = sum;
      }
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        double sum = 0;
        for (int k = 0; k <= 2 * kRadius; ++k)
          sum += kernel[k] * rows[static_cast<size_t>(y + k) * ow + x];
        out[static_cast<size_t>(y) * ow + x] = sum;
      }
    return out;
  };
  double logResult = 0, weightSum = 0;
  for (int scale = 0; scale < 5 && width > 2 * kRadius && height > 2 * kRadius; ++scale) {
    std::vector<double> aa(a.size()), bb(a.size()), ab(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      aa[i] = a[i] * a[i];
      bb[i] = b[i] * b[i];
      ab[i] = a[i] * b[i];
    }
    const std::vector<double> ma = blur(a, width, height), mb = blur(b, width, height);
    const std::vector<double> saa = blur(aa, width, height), sbb = blur(bb, width, height),
                              sab = blur(ab, width, height);
    double cs = 0, luminance = 0;
    for (size_t i = 0; i < ma.size(); ++i) {
      const double va = saa[i] - ma[i] * ma[i], vb = sbb[i] - mb[i] * mb[i],
                   cov = sab[i] - ma[i] * mb[i];
      cs += (2 * cov + c2) / (va + vb + c2);
      luminance += (2 * ma[i] * mb[i] + c1) / (ma[i] * ma[i] + mb[i] * mb[i] + c1);
    }
    cs /= static_cast<double>(ma.size());
    luminance /= static_cast<double>(ma.size());
    const bool last = scale == 4 || width / 2 <= 2 * kRadius || height / 2 <= 2 * kRadius;
    const double term = last ? cs * luminance : cs;
    logResult += kWeights[scale] * std::log(std::max(term, 1e-10));
    weightSum += kWeights[scale];
    if (last) break;
    const int w2 = width / 2, h2 = height / 2;
    std::vector<double> a2(static_cast<size_t>(w2) * h2), b2(a2.size());
    for (int y = 0; y < h2; ++y)
      for (int x = 0; x < w2; ++x) {
        const size_t i = static_cast<size_t>(2 * y) * width + 2 * x;
        a2[static_cast<size_t>(y) * w2 + x] =
            (a[i] + a[i + 1] + a[i + width] + a[i + width + 1]) / 4;
        b2[static_cast<size_t>(y) * w2 + x] =
            (b[i] + b[i + 1] + b[i + width] + b[i + width + 1]) / 4;
      }
    a = std::move(a2);
    b = std::move(b2);
    width = w2;
    height = h2;
  }
  return weightSum > 0 ? std::exp(logResult / weightSum) : 1.0;
}

}  // namespace tav::measure
