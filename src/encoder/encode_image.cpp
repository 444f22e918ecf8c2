// SPDX-License-Identifier: Apache-2.0
// Encoding a whole picture: the checks, then the standard encoder or a search effort.
#include "encoder/encode_image.h"

#include <algorithm>
#include <memory>
#include <string>

#include "color/color_convert.h"
#include "color/resample420.h"
#include "encoder/picture_setup.h"
#include "encoder/rd_encoder.h"

namespace tav {

std::vector<uint8_t> Reconstruction::plane(int index) const {
  if (index < 0 || index >= channels) return {};
  if (subsampled() || interleaved.empty()) {
    const std::vector<uint8_t>* const byIndex[] = {&v, &u, &y, &alpha};
    return *byIndex[index];
  }
  std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(index)];
  return out;
}

void splitPlanes420(const Image& image, unsigned matrix, Reconstruction& planes, int workers) {
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  const size_t chroma = static_cast<size_t>(chromaWidth(image.width)) *
                        static_cast<size_t>(chromaHeight(image.height));
  planes.y.assign(pixels, 0);
  planes.u.assign(chroma, 0);
  planes.v.assign(chroma, 0);
  if (image.channels == 4) {
    planes.alpha.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) planes.alpha[i] = image.pixels[i * 4 + 3];
  }
  downsample420(image.pixels.data(), image.channels, planes.y.data(), planes.u.data(),
                planes.v.data(), image.width, image.height, matrix, workers);
}

namespace {

// `reusable`, when given, is image.pixels, free to become the working copy.
Result<EncodedPicture> encodeImage(const Image& image, std::vector<uint8_t>* reusable,
                                   const EncodeSettings& settings) {
  // The picture and the settings were checked by the caller (the public interface).
  if (settings.effort > 0) return encodePictureSearched(image, settings);

  auto ctx = std::make_unique<EncodeContext>();
  ctx->workers = settings.workers;
  Reconstruction picture = startPicture(image, reusable, settings, *ctx);
  preFilterPicture(picture, settings.workers);
  encodePlanes(*ctx, codedPlanes(picture), settings.path);
  return finishPicture(*ctx, std::move(picture));
}

}  // namespace

Result<EncodedPicture> encodePicture(const Image& image, const EncodeSettings& settings) {
  return encodeImage(image, nullptr, settings);
}

Result<EncodedPicture> encodePicture(Image&& image, const EncodeSettings& settings) {
  return encodeImage(image, &image.pixels, settings);
}

}  // namespace tav
