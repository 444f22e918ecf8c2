// SPDX-License-Identifier: Apache-2.0
// Setting a picture up for coding and laying out its file.
#include "encoder/picture_setup.h"

#include <algorithm>
#include <utility>

#include "bitstream/codec_file.h"
#include "color/color_convert.h"
#include "color/resample420.h"
#include "filter/pre_filter.h"
#include "format/quant.h"

namespace tav {

// Prepares a picture for either encoder and packs the result afterwards. The stream header goes
// into the context's raw bits first, then the samples become separate planes or one interleaved
// YUV buffer. The plane list built next points into those same buffers, so coding writes its
// reconstruction back into the picture. Finishing closes the streams and hands that picture on
// with the file.
Reconstruction startPicture(const PictureSource& source, const EncodeSettings& settings,
                            EncodeContext& ctx) {
  Reconstruction picture;
  picture.width = source.width();
  picture.height = source.height();
  picture.channels = source.channels();
  // A quality of 0 becomes 1 and 1500 becomes 1000; the quantisation tables are later built from
  // this clamped value.
  picture.header = StreamHeader{std::clamp(settings.quality, 1, 1000), picture.channels == 4,
                                settings.subsampling ? 1 : 0, settings.matrix};
  writeStreamHeader(ctx.raw, picture.header, picture.channels);
  const unsigned matrix = static_cast<unsigned>(settings.matrix);
  if (picture.subsampled()) {
    splitPlanes420(source.pixels(), picture.width, picture.height, picture.channels, matrix,
                   picture, settings.workers);
    // A picture given up by the caller is not needed past this point: freed now, its memory
    // serves the coding instead of fresh pages, and the peak drops by its size.
    source.release();
  } else {
    // A given buffer is only pointed to, so it must outlive the returned picture.
    if (source.given != nullptr)
      picture.external = source.given->pixels;
    else if (source.reusable != nullptr)
      picture.interleaved = std::move(*source.reusable);
    else
      picture.interleaved = source.image->pixels;
    rgbToYuvImage(picture.interleavedSamples(), picture.width, picture.height, picture.channels,
                  matrix, colorKernels(), settings.workers);
    // Channels carry ownMap false, so the encoders never reset the map between them; it has to
    // start empty here.
    ctx.map = BlockSizeMap{};
  }
  return picture;
}

void preFilterPicture(Reconstruction& picture, int workers) {
  if (picture.subsampled()) return;
  PreFilterParams filter = makePreFilterParams(picture.width, picture.height, picture.channels);
  filter.workers = workers;
  preFilter(filter, picture.interleavedSamples());
}

std::vector<CodedPlane> codedPlanes(Reconstruction& picture) {
  const int quality = picture.header.quality;
  std::vector<CodedPlane> planes;
  auto add = [&](const SampleView& source, int planeClass, bool ownMap) {
    CodedPlane& plane = planes.emplace_back(CodedPlane{source, planeClass, {}, ownMap});
    buildQuantTables(plane.quant, quality, planeClass);
  };
  const int width = picture.width;
  const int height = picture.height;
  if (picture.subsampled()) {
    // Odd sizes round up: a 5 x 3 picture has 3 x 2 chroma planes.
    const int cw = chromaWidth(width);
    const int ch = chromaHeight(height);
    add(SampleView::plane(picture.v.data(), cw, ch), kClassV, true);
    add(SampleView::plane(picture.u.data(), cw, ch), kClassU, true);
    add(SampleView::plane(picture.y.data(), width, height), kClassY, true);
    // Alpha takes the luma class and runs on from the Y plane's DC predictors.
    if (picture.channels == 4)
      add(SampleView::plane(picture.alpha.data(), width, height), kClassY, true);
  } else {
    uint8_t* data = picture.interleavedSamples();
    // The index c is both byte offset and plane class, so alpha gets class 3 here, not luma's as
    // above.
    for (int c = 0; c < picture.channels; ++c)
      add(SampleView::channelOf(data, width, height, picture.channels, c), c, false);
  }
  return planes;
}

EncodedPicture finishPicture(EncodeContext& ctx, Reconstruction&& picture) {
  EncodedPicture encoded;
  // This flushes the range coder and aligns the raw bits, so every plane must be coded by now.
  encoded.file = finishCodecFile(ctx, picture.width, picture.height, picture.channels);
  encoded.reconstruction = std::move(picture);
  return encoded;
}

}  // namespace tav
