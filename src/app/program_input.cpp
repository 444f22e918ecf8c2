// SPDX-License-Identifier: Apache-2.0
// The drivers' inputs under the program's own settings (the environment's pixel limit).
#include "app/program_input.h"

#include "bitstream/codec_file.h"
#include "common/pixel_limit.h"

namespace tav {

Result<LoadedImage> loadPictureForProgram(const std::string& path) {
  const Result<uint64_t> maxPixels = pixelLimitFromEnvironment();
  if (!maxPixels) return maxPixels.error();
  return loadImage(path, *maxPixels);
}

Result<FileInfo> inspectForProgram(std::span<const uint8_t> file) {
  const Result<uint64_t> maxPixels = pixelLimitFromEnvironment();
  if (!maxPixels) return maxPixels.error();
  // The layout checks come first, as in inspect, and the limit's line is theirs.
  if (Result<CodecFileView> view = parseCodecFile(file, *maxPixels); !view) return view.error();
  return inspect(file);
}

}  // namespace tav
