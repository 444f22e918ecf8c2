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

namespace {

void splitPlanes420(const uint8_t* pixels, int width, int height, int channels, unsigned matrix,
                    Reconstruction& planes, int workers) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chroma =
      static_cast<size_t>(chromaWidth(width)) * static_cast<size_t>(chromaHeight(height));
  planes.y.assign(count, 0);
  planes.u.assign(chroma, 0);
  planes.v.assign(chroma, 0);
  if (channels == 4) {
    planes.alpha.resize(count);
    for (size_t i = 0; i < count; ++i) planes.alpha[i] = pixels[i * 4 + 3];
  }
  downsample420(pixels, channels, planes.y.data(), planes.u.data(), planes.v.data(), width,
                height, matrix, workers);
}

}  // namespace

void splitPlanes420(const Image& image, unsigned matrix, Reconstruction& planes, int workers) {
  splitPlanes420(image.pixels.data(), image.width, image.height, image.channels, matrix, planes,
                 workers);
}

namespace {

CodedPlane codedPlane(const SampleView& source, int quality, int planeClass, bool ownMap) {
  CodedPlane plane{source, planeClass, {}, ownMap};
  buildQuantTables(plane.quant, quality, planeClass);
  return plane;
}

// Where the picture comes from and what may be done with its memory: `image` is read; a
// `reusable` vector (image.pixels) may become the working copy; a `given` buffer may be
// worked in and released.
struct Source {
  const Image* image = nullptr;
  std::vector<uint8_t>* reusable = nullptr;
  const GivenPicture* given = nullptr;

  const uint8_t* pixels() const { return given ? given->pixels : image->pixels.data(); }
  int width() const { return given ? given->width : image->width; }
  int height() const { return given ? given->height : image->height; }
  int channels() const { return given ? given->channels : image->channels; }
  // The picture is no longer read: its owner may free it.
  void release() const {
    if (reusable != nullptr) std::vector<uint8_t>().swap(*reusable);
    if (given != nullptr && given->release != nullptr) given->release(given->user);
  }
};

Result<EncodedPicture> encodeImage(const Source& source, const EncodeSettings& settings) {
  // The picture and the settings were checked by the caller (the public interface).

  const int width = source.width();
  const int height = source.height();
  const int channels = source.channels();
  const int quality = std::clamp(settings.quality, 1, 1000);
  if (settings.effort > 0) {
    if (source.image != nullptr) return encodePictureSearched(*source.image, settings);
    // The search works on copies of its own anyway; it reads the picture as an Image.
    Image copy;
    copy.width = width;
    copy.height = height;
    copy.channels = channels;
    copy.pixels.assign(source.pixels(), source.pixels() + static_cast<size_t>(width) *
                                                              static_cast<size_t>(height) *
                                                              static_cast<size_t>(channels));
    source.release();
    return encodePictureSearched(copy, settings);
  }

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
    splitPlanes420(source.pixels(), width, height, channels, matrix, planes, settings.workers);
    // A picture given up by the caller is not needed past this point: freed now, its memory
    // serves the coding instead of fresh pages, and the peak drops by its size.
    source.release();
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
    uint8_t* data = nullptr;
    if (source.given != nullptr) {
      data = source.given->pixels;
    } else {
      if (source.reusable != nullptr)
        planes.interleaved = std::move(*source.reusable);
      else
        planes.interleaved = source.image->pixels;
      data = planes.interleaved.data();
    }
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
  return encodeImage(Source{&image, nullptr, nullptr}, settings);
}

Result<EncodedPicture> encodePicture(Image&& image, const EncodeSettings& settings) {
  return encodeImage(Source{&image, &image.pixels, nullptr}, settings);
}

Result<EncodedPicture> encodePicture(const GivenPicture& picture, const EncodeSettings& settings) {
  return encodeImage(Source{nullptr, nullptr, &picture}, settings);
}

}  // namespace tav
