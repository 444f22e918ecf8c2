// SPDX-License-Identifier: Apache-2.0
// The drivers' inputs under the program's own settings (the environment's pixel limit).
#include "app/program_input.h"

#include <cstdio>

#include "app/colour_profile.h"
#include "app/pixel_limit.h"

namespace tav {
namespace {

void printNote(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The codec stores sRGB: a picture with another profile is converted first, and says so on
// standard error (its standard output stays as for any picture). A profile that cannot be
// used leaves the numbers as they are, with a warning.
void bringToSrgb(LoadedImage& loaded) {
  const std::string unused = "Warning: the picture's ICC profile is not used (";
  const std::string asTheyAre = "); its colours are coded as they are";
  if (!loaded.iccProblem.empty()) {
    printNote(unused + loaded.iccProblem + asTheyAre);
    return;
  }
  if (loaded.iccProfile.empty()) return;
  const ProfileConversion conversion = convertToSrgb(loaded.image, loaded.iccProfile, loaded.grey);
  switch (conversion.outcome) {
    case ProfileConversion::Outcome::kConverted:
      printNote(conversion.description.empty()
                    ? "Colours converted to sRGB from the picture's ICC profile"
                    : "Colours converted to sRGB from the ICC profile \"" + conversion.description +
                          "\"");
      break;
    case ProfileConversion::Outcome::kAlreadySrgb:
      break;
    case ProfileConversion::Outcome::kNotUsed:
      printNote(unused + conversion.problem + asTheyAre);
      break;
  }
  // The profile has done its work; it is not carried further.
  std::vector<uint8_t>().swap(loaded.iccProfile);
}

// load(maxPixels) under the environment's limit, the colours then brought to sRGB.
template <typename Load>
Result<LoadedImage> loadWithinLimit(const Load& load) {
  const Result<uint64_t> maxPixels = pixelLimitFromEnvironment();
  if (!maxPixels) return maxPixels.error();
  Result<LoadedImage> loaded = load(*maxPixels);
  if (loaded) bringToSrgb(*loaded);
  return loaded;
}

}  // namespace

Result<LoadedImage> loadPictureForProgram(const std::string& path) {
  return loadWithinLimit([&](uint64_t maxPixels) { return loadImage(path, maxPixels); });
}

Result<LoadedImage> loadPictureFromMemoryForProgram(std::span<const uint8_t> bytes) {
  return loadWithinLimit([&](uint64_t maxPixels) { return loadImageFromMemory(bytes, maxPixels); });
}

Result<FileInfo> inspectForProgram(std::span<const uint8_t> file) {
  const Result<uint64_t> maxPixels = pixelLimitFromEnvironment();
  if (!maxPixels) return maxPixels.error();
  return inspect(file, *maxPixels);
}

}  // namespace tav
