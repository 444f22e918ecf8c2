// SPDX-License-Identifier: Apache-2.0
// Encoding a whole picture: stream header, colour conversion, planes in coding order.
#include "encoder/encode_image.h"

#include <algorithm>
#include <memory>
#include <string>

#include "bitstream/codec_file.h"
#include "color/color_convert.h"
#include "color/resample420.h"
#include "encoder/plane_encoder.h"
#include "encoder/rd_encoder.h"
#include "filter/pre_filter.h"
#include "format/quant.h"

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

CodedPlane codedPlane(const SampleView& source, int quality, int planeClass, bool ownMap) {
  CodedPlane plane{source, planeClass, {}, ownMap};
  buildQuantTables(plane.quant, quality, planeClass);
  return plane;
}

// `reusable`, when given, is image.pixels, free to become the working copy.
Result<EncodedPicture> encodeImage(const Image& image, std::vector<uint8_t>* reusable,
                                   const EncodeSettings& settings) {
  // The picture and the settings were checked by the caller (the public interface).

  const int width = image.width;
  const int height = image.height;
  const int channels = image.channels;
  const int quality = std::clamp(settings.quality, 1, 1000);
  if (settings.effort > 0) return encodePictureSearched(image, settings);

  Reconstruction planes;
  planes.width = width;
  planes.height = height;
  planes.channels = channels;
  planes.header =
      StreamHeader{quality, channels == 4, settings.subsampling ? 1 : 0, settings.matrix};

  auto ctx = std::make_unique<EncodeContext>();
  ctx->workers = settings.workers;
  writeStreamHeader(ctx->raw, planes.header, channels);
  const unsigned matrix = static_cast<unsigned>(settings.matrix);

  if (planes.subsampled()) {
    const int cw = chromaWidth(width);
    const int ch = chromaHeight(height);
    splitPlanes420(image, matrix, planes, settings.workers);
    // A picture given up by the caller is not needed past this point: freed now, its memory
    // serves the coding instead of fresh pages, and the peak drops by its size.
    if (reusable != nullptr) std::vector<uint8_t>().swap(*reusable);
    std::vector<CodedPlane> coded = {
        codedPlane(SampleView::plane(planes.v.data(), cw, ch), quality, 0, true),
        codedPlane(SampleView::plane(planes.u.data(), cw, ch), quality, 1, true),
        codedPlane(SampleView::plane(planes.y.data(), width, height), quality, 2, true)};
    if (channels == 4)
      coded.push_back(
          codedPlane(SampleView::plane(planes.alpha.data(), width, height), quality, 2, true));
    encodePlanes(*ctx, coded, settings.path);
  } else {
    // Not a conditional expression: with an lvalue on one side it copies on both.
    if (reusable != nullptr)
      planes.interleaved = std::move(*reusable);
    else
      planes.interleaved = image.pixels;
    uint8_t* data = planes.interleaved.data();
    rgbToYuvImage(data, width, height, channels, matrix, colorKernels(), settings.workers);
    PreFilterParams filter = makePreFilterParams(width, height, channels);
    filter.workers = settings.workers;
    preFilter(filter, data);
    ctx->map = BlockSizeMap{};
    std::vector<CodedPlane> coded;
    for (int c = 0; c < channels; ++c)
      coded.push_back(
          codedPlane(SampleView::channelOf(data, width, height, channels, c), quality, c, false));
    encodePlanes(*ctx, coded, settings.path);
  }

  EncodedPicture encoded;
  encoded.file = finishCodecFile(*ctx, width, height, channels);
  encoded.reconstruction = std::move(planes);
  return encoded;
}

}  // namespace

Result<EncodedPicture> encodePicture(const Image& image, const EncodeSettings& settings) {
  return encodeImage(image, nullptr, settings);
}

Result<EncodedPicture> encodePicture(Image&& image, const EncodeSettings& settings) {
  return encodeImage(image, &image.pixels, settings);
}

}  // namespace tav
