// SPDX-License-Identifier: Apache-2.0
// A picture set up for coding, the same for the standard encoder and the search efforts: the
// stream header, the planes in the shape they are coded, and the file once they are.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/encode_image.h"
#include "encoder/plane_encoder.h"

namespace tav {

// Where the picture comes from and what may be done with its memory: `image` is read; a
// `reusable` vector (image.pixels) may become the working copy; a `given` buffer may be worked
// in and released.
struct PictureSource {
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

// The picture as it is coded, with its stream header written into the fresh `ctx`: 4:2:0 splits
// it into separate planes (and releases the source), 4:4:4 converts it in place (not yet
// filtered): in the reusable vector or the given buffer when there is one, else in a copy; and
// starts the one map its channels share. The picture has passed the interface's checks.
Reconstruction startPicture(const PictureSource& source, const EncodeSettings& settings,
                            EncodeContext& ctx);

// The pre-filter over a 4:4:4 picture as startPicture leaves it; a 4:2:0 one is not filtered.
void preFilterPicture(Reconstruction& picture, int workers = 0);

// The planes of `picture` in coding order, as views on its buffers, each with its plane class
// and quantisation tables: V, U, Y (and alpha) at 4:2:0, channels 0 to 2 (and 3) at 4:4:4.
std::vector<CodedPlane> codedPlanes(Reconstruction& picture);

// After the last plane: the file, and the picture as the write-back left it.
EncodedPicture finishPicture(EncodeContext& ctx, Reconstruction&& picture);

}  // namespace tav
