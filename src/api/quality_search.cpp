// SPDX-License-Identifier: Apache-2.0
// The quality that meets a target. Size and the measures grow with the quality close to
// straight lines against its logarithm (the quantiser's steps are inversely proportional to
// it): the log of the size, the PSNR, and -log(1 - SSIM). So each next quality comes from
// the line through the two tries that bracket the target (from one try and a typical slope
// until there are two), aimed a little inside the tolerance; when the same end of the bracket
// moves twice in a row the line is not to be trusted there and the bracket is halved instead.
#include "api/quality_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "common/picture_measures.h"
#include "decoder/decode_image.h"

namespace tav {
namespace {

constexpr int kLowestQuality = 1;
constexpr int kHighestQuality = 1000;
// Enough for a bisection of 1..1000 many times over; the bracket shrinks at every try.
constexpr int kMostEncodes = 40;

// What one quality gave. `value` grows with the quality: the log of the size, or the measure
// brought onto a near-straight line.
struct Try {
  int quality = 0;
  size_t bytes = 0;
  double value = 0;
  double measure = 0;  // the PSNR or SSIM itself
  bool low = false;    // on the side of lower qualities: fits the size, or misses the measure
};

// Typical slopes of `value` against the log of the quality on photographs, for the first step.
double typicalSlope(QualityTarget::Kind kind) {
  switch (kind) {
    case QualityTarget::Kind::kBytes: return 0.85;
    case QualityTarget::Kind::kPsnr: return 2.9;
    case QualityTarget::Kind::kSsim: return 0.9;
  }
  return 1;
}

double ssimValue(double ssim) { return -std::log(std::max(1 - ssim, 1e-9)); }

std::string decimal(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

class Search {
 public:
  Search(const Image& image, const EncodeSettings& settings, const QualityTarget& target)
      : image_(image), settings_(settings), target_(target) {
    switch (target.kind) {
      case QualityTarget::Kind::kBytes: goal_ = std::log(target.value); break;
      case QualityTarget::Kind::kPsnr: goal_ = target.value; break;
      case QualityTarget::Kind::kSsim: goal_ = ssimValue(target.value); break;
    }
  }

  Result<QualitySearch> run() {
    int quality = firstQuality();
    int encodes = 0;
    while (++encodes <= kMostEncodes) {
      if (Status s = tryQuality(quality); !s) return s.error();
      if (std::optional<Status> end = finished()) {
        if (!*end) return end->error();
        break;
      }
      quality = nextQuality();
    }
    // Past the most encodes (which the halving keeps out of reach) the best quality so far
    // within the target is the answer.
    if (best_ == 0) return Error{ErrorKind::kInvalidArgument, "Error: the quality search did not end"};
    QualitySearch found;
    found.quality = best_;
    found.file = std::move(bestFile_);
    found.encodes = std::min(encodes, kMostEncodes);
    return found;
  }

 private:
  bool sizeTarget() const { return target_.kind == QualityTarget::Kind::kBytes; }

  int firstQuality() const {
    const double pixels = static_cast<double>(image_.width) * image_.height;
    double guess = 200;
    switch (target_.kind) {
      case QualityTarget::Kind::kBytes:
        // About 0.6 bits per pixel at quality 200 on photographs.
        guess = 200 * std::pow(8 * target_.value / pixels / 0.6, 1 / 0.85);
        break;
      case QualityTarget::Kind::kPsnr: guess = 200 * std::exp((target_.value - 41) / 2.9); break;
      case QualityTarget::Kind::kSsim:
        guess = 200 * std::exp((ssimValue(target_.value) - 3.7) / 0.9);
        break;
    }
    return clampQuality(guess);
  }

  static int clampQuality(double quality) {
    if (!(quality >= kLowestQuality)) return kLowestQuality;  // NaN too
    return static_cast<int>(std::lround(std::min<double>(quality, kHighestQuality)));
  }

  Status tryQuality(int quality) {
    EncodeSettings settings = settings_;
    settings.quality = quality;
    Result<EncodedPicture> encoded = encodePicture(image_, settings);
    if (!encoded) return encoded.error();
    Try tried;
    tried.quality = quality;
    tried.bytes = encoded->file.size();
    if (sizeTarget()) {
      tried.value = std::log(static_cast<double>(tried.bytes));
      tried.low = static_cast<double>(tried.bytes) <= target_.value;
    } else {
      Result<Image> decoded = decodePicture(encoded->file, false);
      if (!decoded) return decoded.error();
      const measure::Measures measures =
          measure::measure(measure::viewOf(image_), measure::viewOf(*decoded));
      if (target_.kind == QualityTarget::Kind::kPsnr) {
        tried.measure = measures.psnrY;
        tried.value = tried.measure;
      } else {
        tried.measure = measures.ssimY;
        tried.value = ssimValue(tried.measure);
      }
      tried.low = tried.measure < target_.value;
    }
    tries_[quality] = tried;
    lastTried_ = quality;
    lastMoved_.push_back(tried.low);
    // The file is kept only while its quality is the answer so far.
    const Try* answer = sizeTarget() ? low() : high();
    if (answer != nullptr && answer->quality == quality) {
      best_ = quality;
      bestFile_ = std::move(encoded->file);
    }
    return Status::ok();
  }

  // The smallest quality tried on the high side, and the largest on the low side below it.
  const Try* high() const {
    for (const auto& [quality, tried] : tries_)
      if (!tried.low) return &tried;
    return nullptr;
  }
  const Try* low() const {
    const Try* up = high();
    const Try* found = nullptr;
    for (const auto& [quality, tried] : tries_)
      if (tried.low && (up == nullptr || quality < up->quality)) found = &tried;
    return found;
  }

  // Set when the search is over: ok, or why no quality will do.
  std::optional<Status> finished() const {
    const Try* lo = low();
    const Try* hi = high();
    const bool adjacent = lo != nullptr && hi != nullptr && hi->quality == lo->quality + 1;
    if (sizeTarget()) {
      if (hi != nullptr && hi->quality == kLowestQuality)
        return Status(Error{ErrorKind::kTargetUnreachable,
                            "Error: even quality 1 makes a file of " + std::to_string(hi->bytes) +
                                " bytes, more than the target of " +
                                std::to_string(static_cast<uint64_t>(target_.value)) + " bytes"});
      if (lo == nullptr) return std::nullopt;
      const double ceiling = std::min(target_.value, hi != nullptr
                                                         ? static_cast<double>(hi->bytes)
                                                         : std::numeric_limits<double>::max());
      if (adjacent || lo->quality == kHighestQuality ||
          static_cast<double>(lo->bytes) >= (1 - kSearchTolerance) * ceiling)
        return Status::ok();
      return std::nullopt;
    }
    if (lo != nullptr && lo->quality == kHighestQuality) {
      const bool psnr = target_.kind == QualityTarget::Kind::kPsnr;
      return Status(Error{
          ErrorKind::kTargetUnreachable,
          "Error: even quality 1000 reaches only " +
              (psnr ? decimal(lo->measure, 2) + " dB of luma PSNR, below the target of " +
                          decimal(target_.value, 2) + " dB"
                    : "a luma SSIM of " + decimal(lo->measure, 4) + ", below the target of " +
                          decimal(target_.value, 4))});
    }
    if (hi == nullptr) return std::nullopt;
    if (adjacent || hi->quality == kLowestQuality ||
        (lo != nullptr &&
         static_cast<double>(hi->bytes) <= (1 + kSearchTolerance) * static_cast<double>(lo->bytes)))
      return Status::ok();
    return std::nullopt;
  }

  // Where the line is aimed: a size a little below the target; a measure a little past the
  // target on the side the bracket still lacks, so that both of its ends come within the
  // tolerance.
  double aim(const Try* lo, const Try* hi) const {
    if (sizeTarget()) return goal_ + std::log(1 - kSearchTolerance / 2);
    // The measure's change for a share of the size, from the bracket or a typical slope.
    double perLogByte = typicalSlope(target_.kind) / typicalSlope(QualityTarget::Kind::kBytes);
    if (lo != nullptr && hi != nullptr && hi->bytes > lo->bytes)
      perLogByte = (hi->value - lo->value) /
                   std::log(static_cast<double>(hi->bytes) / static_cast<double>(lo->bytes));
    const double margin = perLogByte * kSearchTolerance / 4;
    return lastMoved_.back() ? goal_ + margin : goal_ - margin;
  }

  int nextQuality() const {
    const Try* lo = low();
    const Try* hi = high();
    const Try& last = tries_.at(lastTried_);
    const double target = aim(lo, hi);
    if (lo != nullptr && hi != nullptr) {
      const double a = std::log(lo->quality), b = std::log(hi->quality);
      double x = (a + b) / 2;
      const size_t moves = lastMoved_.size();
      const bool sameEndTwice = moves >= 2 && lastMoved_[moves - 1] == lastMoved_[moves - 2];
      if (!sameEndTwice && hi->value > lo->value)
        x = a + (target - lo->value) * (b - a) / (hi->value - lo->value);
      return std::clamp(static_cast<int>(std::lround(std::exp(x))), lo->quality + 1,
                        hi->quality - 1);
    }
    // One side only: along the line through the last two tries, or a typical slope.
    double slope = typicalSlope(target_.kind);
    for (const auto& [quality, tried] : tries_) {
      if (quality == last.quality) continue;
      const double run = std::log(static_cast<double>(last.quality) / quality);
      const double rise = last.value - tried.value;
      if (run != 0 && rise / run > slope / 4 && rise / run < slope * 4) slope = rise / run;
    }
    const double x = std::log(last.quality) + (target - last.value) / slope;
    int quality = clampQuality(std::exp(x));
    // Three tries on one side and still no bracket: the line is too shallow here, so the
    // step is at least a factor of two, which reaches either end of the qualities soon.
    const size_t moves = lastMoved_.size();
    if (moves >= 3 && lastMoved_[moves - 1] == lastMoved_[moves - 2] &&
        lastMoved_[moves - 2] == lastMoved_[moves - 3])
      quality = last.low ? std::max(quality, 2 * last.quality) : std::min(quality, last.quality / 2);
    quality = std::clamp(quality, kLowestQuality, kHighestQuality);
    // Always beyond every try on the side where the target lies.
    if (lo != nullptr) quality = std::max(quality, lo->quality + 1);
    if (hi != nullptr) quality = std::min(quality, hi->quality - 1);
    return quality;
  }

  const Image& image_;
  EncodeSettings settings_;
  QualityTarget target_;
  double goal_ = 0;
  std::map<int, Try> tries_;
  std::vector<bool> lastMoved_;  // for each try: whether it fell on the low side
  int lastTried_ = 0;  // the quality tried last
  int best_ = 0;
  std::vector<uint8_t> bestFile_;
};

}  // namespace

Result<QualitySearch> searchQuality(const Image& image, const EncodeSettings& settings,
                                    const QualityTarget& target) {
  return Search(image, settings, target).run();
}

}  // namespace tav
