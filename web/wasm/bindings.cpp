// SPDX-License-Identifier: Apache-2.0
// The few entry points the JavaScript package calls: the C interface with flat arguments, so
// that JavaScript fills no structs. Pixels in and out are RGBA or RGB as the caller says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tav/tav.h"

namespace {

// What tavweb_info and tavweb_decode write for JavaScript, as consecutive 32-bit integers.
void writeInfo(const tav_info& info, int32_t* out) {
  out[0] = info.width;
  out[1] = info.height;
  out[2] = info.channels;
  out[3] = info.quality;
  out[4] = info.subsampling;
  out[5] = info.matrix;
  out[6] = static_cast<int32_t>(info.range_stream_bytes);
  out[7] = static_cast<int32_t>(info.raw_stream_bytes);
}

}  // namespace

extern "C" {

uint32_t tavweb_version() { return tav_version(); }

// The headers of a file into info[0..7] (width, height, channels, quality, subsampling,
// matrix, range and raw stream bytes).
int tavweb_info(const uint8_t* file, size_t size, int32_t* info, tav_message* message) {
  tav_info found{};
  found.struct_size = sizeof found;
  const tav_status status = tav_inspect(file, size, 0, &found, message);
  if (status == TAV_OK) writeInfo(found, info);
  return status;
}

// A .tav file from `channels` (3 or 4) bytes per pixel, rows packed; on one thread, as a page
// or worker has. *out is freed with tav_free.
int tavweb_encode(const uint8_t* pixels, int width, int height, int channels, int quality,
                  int subsampling, int matrix, int effort, uint8_t** out, size_t* outSize,
                  tav_message* message) {
  tav_encode_options options;
  tav_encode_options_init(&options);
  options.quality = quality;
  options.subsampling = subsampling;
  options.matrix = matrix;
  options.effort = effort;
  options.threads = 1;
  return tav_encode(pixels, width, height, channels,
                    static_cast<size_t>(width) * static_cast<size_t>(channels), &options, out,
                    outSize, message);
}

// The picture as RGBA (rgba != 0, what a canvas takes) or with the file's own channels, rows
// packed, into memory freed with tav_free; info as tavweb_info writes it. The planes are decoded
// before the picture's memory is taken, so a damaged or cut file is refused without it.
int tavweb_decode(const uint8_t* file, size_t size, int postFilter, int rgba, uint8_t** pixels,
                  int32_t* info, tav_message* message) {
  tav_decode_options options;
  tav_decode_options_init(&options);
  options.post_filter = postFilter;
  options.threads = 1;
  tav_decoder* decoder = nullptr;
  tav_status status = tav_decoder_open(file, size, &options, &decoder, message);
  if (status != TAV_OK) return status;
  tav_info found{};
  found.struct_size = sizeof found;
  tav_decoder_info(decoder, &found);
  const int outChannels = rgba ? 4 : found.channels;
  const size_t width = static_cast<size_t>(found.width);
  const size_t height = static_cast<size_t>(found.height);
  const size_t stride = width * static_cast<size_t>(outChannels);
  auto* decoded = static_cast<uint8_t*>(std::malloc(stride * height));
  if (decoded == nullptr) {
    tav_decoder_close(decoder);
    std::snprintf(message->text, sizeof message->text, "%s", "No memory");
    return TAV_OUT_OF_MEMORY;
  }
  status = tav_decoder_picture(decoder, decoded, stride, stride * height, message);
  tav_decoder_close(decoder);
  if (status != TAV_OK) {
    std::free(decoded);
    return status;
  }
  // RGB rows widened to RGBA where they lie, from the end of each row backwards.
  if (outChannels == 4 && found.channels == 3) {
    for (size_t y = 0; y < height; ++y) {
      uint8_t* row = decoded + y * stride;
      for (size_t x = width; x-- > 0;) {
        row[4 * x + 3] = 255;
        row[4 * x + 2] = row[3 * x + 2];
        row[4 * x + 1] = row[3 * x + 1];
        row[4 * x] = row[3 * x];
      }
    }
  }
  writeInfo(found, info);
  *pixels = decoded;
  return TAV_OK;
}

}  // extern "C"
