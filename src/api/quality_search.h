// SPDX-License-Identifier: Apache-2.0
// The quality that meets a target: the largest whose file fits a size, or the smallest whose
// decoded picture reaches a PSNR or SSIM of luma.
#pragma once

#include <cstdint>
#include <vector>

#include "common/status.h"
#include "encoder/encode_image.h"

namespace tav {

struct QualityTarget {
  enum class Kind { kBytes, kPsnr, kSsim };
  Kind kind = Kind::kBytes;
  double value = 0;  // bytes, dB, or SSIM below 1
};

struct QualitySearch {
  std::vector<uint8_t> file;
  int quality = 0;
  int encodes = 0;  // how many qualities were tried
};

// The search takes a decision on what each encode gives and nothing else, so it ends on the
// same quality and the same bytes at every thread count. It stops when the best quality's
// file cannot be more than kSearchTolerance better in size than the one it holds: for a size,
// at least (1 - tolerance) of the target or of the next larger file tried, for a measure, at
// most (1 + tolerance) times the largest file tried that falls short.
inline constexpr double kSearchTolerance = 0.03;

// image: as encodePicture takes it; settings.quality is not used. Fails with
// kTargetUnreachable when the nearest quality (1 for a size, 1000 for a measure) misses.
Result<QualitySearch> searchQuality(const Image& image, const EncodeSettings& settings,
                                    const QualityTarget& target);

}  // namespace tav
