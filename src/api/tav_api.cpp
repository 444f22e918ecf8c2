// SPDX-License-Identifier: Apache-2.0
// The public interface: thin, exception-free wrappers over the picture encoder and decoder.
#include <tav/tav.h>

#include <new>

#include "bitstream/codec_file.h"
#include "color/color_convert.h"
#include "common/limits.h"
#include "decoder/decode_image.h"
#include "encoder/encode_image.h"

namespace tav {
namespace {

Error outOfMemory() { return Error{ErrorKind::kOutOfMemory, "No memory"}; }

EncodeSettings settingsOf(const EncodeOptions& options) {
  EncodeSettings settings{options.quality, options.subsampling ? 1 : 0, options.matrix,
                          options.effort};
  settings.maxPixels = options.maxPixels;
  return settings;
}

}  // namespace

Result<std::vector<uint8_t>> encode(const Image& image, const EncodeOptions& options) {
  try {
    Result<EncodedPicture> encoded = encodePicture(image, settingsOf(options));
    if (!encoded) return encoded.error();
    return std::move(encoded->file);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

Result<std::vector<uint8_t>> encode(Image&& image, const EncodeOptions& options) {
  try {
    Result<EncodedPicture> encoded = encodePicture(std::move(image), settingsOf(options));
    if (!encoded) return encoded.error();
    return std::move(encoded->file);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

Result<std::vector<uint8_t>> encode(const uint8_t* pixels, int width, int height, int channels,
                                    const EncodeOptions& options) {
  if (pixels == nullptr || width < 1 || height < 1 || (channels != 3 && channels != 4))
    return Error{ErrorKind::kInvalidArgument,
                 "Error: encode needs pixels, a positive size and 3 or 4 channels"};
  // Refused before the copy is made.
  const uint64_t pixelLimit = effectivePixelLimit(options.maxPixels);
  if (!withinPictureLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height), pixelLimit))
    return Error{ErrorKind::kLimitExceeded,
                 "Error: a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                     " is beyond the limit of " + std::to_string(pixelLimit) + " pixels"};
  try {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * channels);
    return encode(std::move(image), options);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

Result<Image> decode(std::span<const uint8_t> file, const DecodeOptions& options) {
  try {
    return decodePicture(file, options.postFilter, options.maxPixels);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

Result<FileInfo> inspect(std::span<const uint8_t> file) {
  Result<CodecFileView> view = parseCodecFile(file);
  if (!view) return view.error();
  Result<StreamHeader> header = peekStreamHeader(*view);
  if (!header) return header.error();
  FileInfo info;
  info.width = static_cast<int>(view->header.width());
  info.height = static_cast<int>(view->header.height());
  info.channels = view->header.channels();
  info.alpha = header->alpha;
  info.quality = header->quality;
  info.subsampling = header->subsampling != 0;
  info.matrix = header->matrix;
  info.rangeStreamBytes = static_cast<uint32_t>(view->rangeStream.size());
  info.rawStreamBytes = static_cast<uint32_t>(view->rawStream.size());
  return info;
}

const char* matrixName(int matrix) {
  return matrix >= 0 && matrix < kYuvMatrixCount ? YuvMatrixNames[static_cast<size_t>(matrix)]
                                                 : nullptr;
}

}  // namespace tav
