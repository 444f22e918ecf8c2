// SPDX-License-Identifier: Apache-2.0
// A picture set up for coding, the same for the standard encoder and the search efforts: the
// stream header, the planes in the shape they are coded, and the file once they are.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/encode_image.h"
#include "encoder/plane_encoder.h"

namespace tav {

// The picture as it is coded, with its stream header written into the fresh `ctx`: 4:2:0 splits
// it into separate planes, 4:4:4 converts it in place (not yet filtered) and starts the one map
// its channels share. `reusable`, when given, is image.pixels, free to become the 4:4:4 working
// copy, or at 4:2:0 freed once the planes are split. The picture has passed encodePicture's
// checks.
Reconstruction startPicture(const Image& image, std::vector<uint8_t>* reusable,
                            const EncodeSettings& settings, EncodeContext& ctx);

// The pre-filter over a 4:4:4 picture as startPicture leaves it; a 4:2:0 one is not filtered.
void preFilterPicture(Reconstruction& picture, int workers = 0);

// The planes of `picture` in coding order, as views on its buffers, each with its plane class
// and quantisation tables: V, U, Y (and alpha) at 4:2:0, channels 0 to 2 (and 3) at 4:4:4.
std::vector<CodedPlane> codedPlanes(Reconstruction& picture);

// After the last plane: the file, and the picture as the write-back left it.
EncodedPicture finishPicture(EncodeContext& ctx, Reconstruction&& picture);

}  // namespace tav
