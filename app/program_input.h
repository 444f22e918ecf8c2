// SPDX-License-Identifier: Apache-2.0
// The program's inputs as the drivers take them: within TAV_MAX_PIXELS, and a picture's
// colours brought to sRGB from its ICC profile.
#pragma once

#include <tav/tav.hpp>

#include <cstdint>
#include <span>
#include <string>

#include "imageio/image_load.h"

namespace tav {

// loadImage within the program's pixel limit. The lines a conversion of colours gives are
// printed on standard error here; failures are returned with their one line as the message.
Result<LoadedImage> loadPictureForProgram(const std::string& path);

// The same for a picture already in memory (standard input).
Result<LoadedImage> loadPictureFromMemoryForProgram(std::span<const uint8_t> bytes);

// inspect, and a file claiming more pixels than the program's limit refused.
Result<FileInfo> inspectForProgram(std::span<const uint8_t> file);

}  // namespace tav
