// SPDX-License-Identifier: Apache-2.0
// Encoding a whole picture: the checks, then the standard encoder or a search effort.
#include "encoder/encode_image.h"

#include <algorithm>
#include <memory>
#include <string>

#include "color/color_convert.h"
#include "color/resample420.h"
#include "common/page_faulting.h"
#include "encoder/picture_setup.h"
#include "encoder/rd_encoder.h"

namespace tav {

// Encodes a picture by a search when the effort is above 0, otherwise in one pass: set-up, a
// pre-filter unless the planes are subsampled, coding of the planes, then the file. One
// EncodeContext goes from set-up through plane coding to the finish, so those steps must keep
// their order. The encodePicture overloads differ only in the PictureSource they build. Beside
// them stand helpers that split pixels into 4:2:0 planes and read one plane back out of a
// reconstruction.
std::vector<uint8_t> Reconstruction::plane(int index) const {
  if (index < 0 || index >= channels) return {};
  if (subsampled() || interleaved.empty()) {
    // Index 0 is V, 1 is U, 2 is Y and 3 is alpha, not Y first.
    const std::vector<uint8_t>* const byIndex[] = {&v, &u, &y, &alpha};
    return *byIndex[index];
  }
  std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
  // With 3 channels, sample 2 of channel 1 comes from interleaved[2 * 3 + 1], entry 7.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(index)];
  return out;
}

void splitPlanes420(const uint8_t* pixels, int width, int height, int channels, unsigned matrix,
                    Reconstruction& planes, int workers) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chroma =
      static_cast<size_t>(chromaWidth(width)) * static_cast<size_t>(chromaHeight(height));
  // Fresh planes: their first touch, not the writes, is most of the split on one thread, so a
  // few threads fault them in before the fill.
  auto freshPlane = [&](std::vector<uint8_t>& plane, size_t size) {
    // Swapping with an empty vector gives up the old storage, which clear() would keep, so that
    // reserve() allocates anew.
    std::vector<uint8_t>().swap(plane);
    plane.reserve(size);
    faultInPages(plane.data(), size, workers);
    // Stays within the reserved capacity, so nothing moves and the zeros land in the pages just
    // faulted in.
    plane.assign(size, 0);
  };
  freshPlane(planes.y, count);
  freshPlane(planes.u, chroma);
  freshPlane(planes.v, chroma);
  // Alpha keeps full resolution; with any other channel count planes.alpha is left as it was.
  if (channels == 4) {
    freshPlane(planes.alpha, count);
    for (size_t i = 0; i < count; ++i) planes.alpha[i] = pixels[i * 4 + 3];
  }
  downsample420(pixels, channels, planes.y.data(), planes.u.data(), planes.v.data(), width,
                height, matrix, workers);
}

void splitPlanes420(const Image& image, unsigned matrix, Reconstruction& planes, int workers) {
  splitPlanes420(image.pixels.data(), image.width, image.height, image.channels, matrix, planes,
                 workers);
}

namespace {

Result<EncodedPicture> encodeImage(const PictureSource& source, const EncodeSettings& settings) {
  // The picture and the settings were checked by the caller (the public interface).
  if (settings.effort > 0) {
    const ReportedStage stage(settings.report, "search");
    if (source.image != nullptr)
      return encodePictureSearched(*source.image, settings, nullptr, source.reusable);
    // The search reads the picture as an Image: a copy, which its last pass codes in.
    Image copy;
    copy.width = source.width();
    copy.height = source.height();
    copy.channels = source.channels();
    copy.pixels.assign(source.pixels(), source.pixels() + static_cast<size_t>(copy.width) *
                                                              static_cast<size_t>(copy.height) *
                                                              static_cast<size_t>(copy.channels));
    // Only after the copy above, which still reads source.pixels().
    source.release();
    return encodePictureSearched(copy, settings, nullptr, &copy.pixels);
  }

  WorkReport* const report = settings.report;
  auto ctx = std::make_unique<EncodeContext>();
  ctx->workers = settings.workers;
  ctx->report = report;
  // The lambda limits the "set-up" stage to startPicture, while the picture lives on.
  Reconstruction picture = [&] {
    const ReportedStage stage(report, "set-up");
    return startPicture(source, settings, *ctx);
  }();
  if (!picture.subsampled()) {
    const ReportedStage stage(report, "pre-filter");
    preFilterPicture(picture, settings.workers);
  }
  {
    const std::vector<CodedPlane> planes = codedPlanes(picture);
    // Summed before the stage opens, which takes the total over all planes.
    uint64_t superblocks = 0;
    for (const CodedPlane& plane : planes)
      superblocks += superblocksOf(plane.source.width, plane.source.height);
    const ReportedStage stage(report, "planes", superblocks);
    encodePlanes(*ctx, planes, settings.path);
  }
  const ReportedStage stage(report, "file");
  // Moves the picture away, so nothing may read it after this.
  return finishPicture(*ctx, std::move(picture));
}

}  // namespace

Result<EncodedPicture> encodePicture(const Image& image, const EncodeSettings& settings) {
  return encodeImage(PictureSource{&image, nullptr, nullptr}, settings);
}

Result<EncodedPicture> encodePicture(Image&& image, const EncodeSettings& settings) {
  // Offers the caller's own pixel buffer for reuse, which the const overload withholds by passing
  // null.
  return encodeImage(PictureSource{&image, &image.pixels, nullptr}, settings);
}

Result<EncodedPicture> encodePicture(const GivenPicture& picture, const EncodeSettings& settings) {
  // With no Image set, a search effort takes the copying route in encodeImage.
  return encodeImage(PictureSource{nullptr, nullptr, &picture}, settings);
}

}  // namespace tav
