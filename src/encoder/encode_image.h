// SPDX-License-Identifier: Apache-2.0
// Memory-to-memory encoding: a picture to the bytes of a codec file.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/codec_file.h"
#include "common/status.h"
#include "encoder/plane_encoder.h"
#include "tav/tav.hpp"

namespace tav {

// What the encoder wrote back while coding, in the shape it codes: exactly what a decoder
// reconstructs.
struct Reconstruction {
  int width = 0;
  int height = 0;
  int channels = 0;
  StreamHeader header;
  // 4:2:0: separate planes; y and alpha are width x height, u and v
  // (width + 1) / 2 x (height + 1) / 2.
  std::vector<uint8_t> y, u, v, alpha;
  // 4:4:4: the interleaved picture, V, U, Y (and alpha) in bytes 0, 1, 2 (and 3).
  std::vector<uint8_t> interleaved;
  // 4:4:4 coded in a buffer its caller gave up (GivenPicture) instead of `interleaved`.
  uint8_t* external = nullptr;

  bool subsampled() const { return header.subsampling != 0; }
  // The 4:4:4 samples, wherever they are held.
  uint8_t* interleavedSamples() { return external != nullptr ? external : interleaved.data(); }
  // One plane (0 = V, 1 = U, 2 = Y, 3 = alpha) as a decoder holds it.
  std::vector<uint8_t> plane(int index) const;
};

struct EncodeSettings {
  int quality = 200;                        // clamped to 1..1000
  int subsampling = 0;                      // 0 = YUV444, 1 = YUV420
  int matrix = 0;                           // 0..4
  int effort = 0;                           // 0 = the standard encoder; 1..kMaxEffort search
  EncoderPath path = defaultEncoderPath();  // the same bytes either way
  int workers = 0;                          // threads for this encode; 0 = the runtime's
  WorkReport* report = nullptr;             // told of each stage and superblock, when not null
};

struct EncodedPicture {
  std::vector<uint8_t> file;
  // What the encoder wrote back while coding: exactly what a decoder reconstructs.
  Reconstruction reconstruction;
};

// image: 3 channels, or 4 with alpha (an alpha channel is always coded when present), of a
// size within the limits and a matrix 0..4, as the public interface checks before calling.
Result<EncodedPicture> encodePicture(const Image& image, const EncodeSettings& settings);
// The same with the picture used up: the 4:4:4 path converts and filters in its buffer, the
// 4:2:0 path frees it once the planes are split.
Result<EncodedPicture> encodePicture(Image&& image, const EncodeSettings& settings);

// A picture in packed rows that its owner gives up, as the C interface's in-place encode
// hands it over: 4:4:4 converts and filters in `pixels` (which then holds the reconstruction
// instead of `Reconstruction::interleaved`), 4:2:0 calls `release` once its planes are split.
struct GivenPicture {
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int channels = 0;
  void (*release)(void* user) = nullptr;
  void* user = nullptr;
};
Result<EncodedPicture> encodePicture(const GivenPicture& picture, const EncodeSettings& settings);

// The separate planes of a 4:2:0 encode, into `planes`: Y, U and V converted with the
// matrix, and with four channels the alpha plane copied from byte 3.
void splitPlanes420(const Image& image, unsigned matrix, Reconstruction& planes,
                    int workers = 0);
// The same from packed rows of `channels` bytes per pixel.
void splitPlanes420(const uint8_t* pixels, int width, int height, int channels, unsigned matrix,
                    Reconstruction& planes, int workers = 0);

}  // namespace tav
