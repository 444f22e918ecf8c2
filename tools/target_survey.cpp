// SPDX-License-Identifier: Apache-2.0
// How well the quality search meets its targets on a set of pictures: for each picture and
// target, the encodes it took and how far its file is from the best one, found by a full
// bisection over the qualities.
//   target_survey [-s] [-eN] PICTURE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/quality_search.h"
#include "common/picture_measures.h"
#include "decoder/decode_image.h"
#include "imageio/image_load.h"

namespace {

using tav::QualityTarget;

// One encode's result; measure stays 0 for byte targets, which are judged by size alone.
struct Outcome {
  size_t bytes = 0;
  double measure = 0;
};

// Takes the settings by value, so setting the quality here leaves the caller's copy as it was.
Outcome encodeAt(const tav::Image& image, const std::vector<double>& luma,
                 tav::EncodeSettings settings, int quality, QualityTarget::Kind kind) {
  settings.quality = quality;
  auto encoded = tav::encodePicture(image, settings);
  Outcome outcome{encoded->file.size(), 0};
  // Decoding is needed only to score PSNR or SSIM; a byte target skips that cost.
  if (kind != QualityTarget::Kind::kBytes) {
    auto decoded = tav::decodePicture(encoded->file, false);
    const auto decodedLuma = tav::measure::lumaOf(*decoded);
    outcome.measure = kind == QualityTarget::Kind::kPsnr
                          ? tav::measure::psnr(luma, decodedLuma)
                          : tav::measure::ssim(luma, decodedLuma, image.width, image.height);
  }
  return outcome;
}

// The best file by bisection, taking the quantities as growing with the quality.
size_t bestBytes(const tav::Image& image, const std::vector<double>& luma,
                 const tav::EncodeSettings& settings, const QualityTarget& target) {
  // Bisecting 1000 qualities takes at most ten trial encodes, and one more gives the size
  // returned.
  int lo = 1, hi = 1000;
  const bool size = target.kind == QualityTarget::Kind::kBytes;
  const auto meets = [&](int q) {
    const Outcome o = encodeAt(image, luma, settings, q, target.kind);
    return size ? static_cast<double>(o.bytes) <= target.value : o.measure >= target.value;
  };
  // Finds the highest quality that still fits the budget. If none fits, lo stays at 1 and that
  // file's size is returned although it exceeds the target.
  if (size) {
    while (lo < hi) {
      // Rounds up because lo = mid must advance: with lo 5 and hi 6, rounding down would give 5
      // again and never end.
      const int mid = (lo + hi + 1) / 2;
      if (meets(mid)) lo = mid; else hi = mid - 1;
    }
    return encodeAt(image, luma, settings, lo, target.kind).bytes;
  }
  // Finds the lowest quality that reaches the measure; if none does, lo ends at 1000. Rounding
  // down suits this direction, since hi = mid must shrink the range: lo 5 and hi 6 try 5.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (meets(mid)) hi = mid; else lo = mid + 1;
  }
  return encodeAt(image, luma, settings, lo, target.kind).bytes;
}

}  // namespace

// Runs nine targets per picture, setting each search result against a fresh bisection with the
// same settings. A picture that fails to load ends the run, while a failed search only loses its
// row's figures.
int main(int argc, char** argv) {
  tav::EncodeSettings settings;
  int first = 1;
  // Options must come before the pictures, as the first argument without a leading dash ends them.
  // The effort is attached to its letter, as in -e5; unknown options are ignored.
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "-s") == 0) settings.subsampling = 1;
    if (argv[first][1] == 'e') settings.effort = std::atoi(argv[first] + 2);
  }
  int searches = 0, encodes = 0, worstEncodes = 0;
  double worstShort = 0, worstOver = 0;
  std::printf("%-16s %-8s %10s %8s %7s %8s\n", "picture", "target", "value", "encodes", "quality",
              "vs best");
  for (int i = first; i < argc; ++i) {
    auto loaded = tav::loadImage(argv[i]);
    if (!loaded) {
      std::fprintf(stderr, "%s: %s\n", argv[i], loaded.error().message.c_str());
      return 1;
    }
    const tav::Image& image = loaded->image;
    const std::vector<double> luma = tav::measure::lumaOf(image);
    const double pixels = static_cast<double>(image.width) * image.height;
    std::vector<QualityTarget> targets;
    // Bits per pixel become a whole byte budget: 640x480 at 0.25 gives 307200 * 0.25 / 8 = 9600
    // bytes.
    for (double bpp : {0.25, 0.5, 1.0, 2.0})
      targets.push_back({QualityTarget::Kind::kBytes, std::floor(bpp * pixels / 8)});
    for (double psnr : {34.0, 38.0, 42.0}) targets.push_back({QualityTarget::Kind::kPsnr, psnr});
    for (double ssim : {0.95, 0.98}) targets.push_back({QualityTarget::Kind::kSsim, ssim});
    std::string name = argv[i];
    // Without a slash, find_last_of returns npos, and adding 1 wraps to 0, which keeps the whole
    // name.
    name = name.substr(name.find_last_of('/') + 1);
    for (const QualityTarget& target : targets) {
      auto found = tav::searchQuality(image, settings, target);
      const char* kind = target.kind == QualityTarget::Kind::kBytes  ? "bytes"
                         : target.kind == QualityTarget::Kind::kPsnr ? "psnr"
                                                                     : "ssim";
      // Skipped before the counters below, so the averages and worst cases cover successful
      // searches only.
      if (!found) {
        std::printf("%-16s %-8s %10.3f  %s\n", name.c_str(), kind, target.value,
                    found.error().message.c_str());
        continue;
      }
      const size_t best = bestBytes(image, luma, settings, target);
      // A file of 9500 bytes against a best of 10000 gives 0.95, printed as -5.00%.
      const double ratio = static_cast<double>(found->file.size()) / static_cast<double>(best);
      std::printf("%-16s %-8s %10.3f %8d %7d %+7.2f%%\n", name.c_str(), kind, target.value,
                  found->encodes, found->quality, 100 * (ratio - 1));
      ++searches;
      encodes += found->encodes;
      worstEncodes = std::max(worstEncodes, found->encodes);
      // The loss lies in opposite directions: under a byte budget a smaller file leaves quality
      // unused, while for a measure a larger file spends bytes needlessly. Both extremes start at
      // 0, so a deviation the other way doesn't count.
      if (target.kind == QualityTarget::Kind::kBytes) worstShort = std::min(worstShort, ratio - 1);
      else worstOver = std::max(worstOver, ratio - 1);
    }
  }
  // The shortfall is kept as a negative ratio, hence the sign change for printing.
  std::printf("searches %d, encodes %.2f on average, %d at most; sizes: %.2f%% below the best "
              "at worst, measures: %.2f%% above the best at worst\n",
              searches, searches ? static_cast<double>(encodes) / searches : 0.0, worstEncodes,
              -100 * worstShort, 100 * worstOver);
  return 0;
}
