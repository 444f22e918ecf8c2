// SPDX-License-Identifier: Apache-2.0
// The `d` command (and the decoding half of `v`): codec file in, picture file out.
#include <tav/tav.h>

#include <malloc.h>

#include <cstdio>

#include "app/drivers.h"
#include "app/program_input.h"
#include "bitstream/codec_file.h"
#include "decoder/decode_image.h"
#include "imageio/file_io.h"
#include "imageio/image_write.h"

namespace tav {
namespace {

// A format written row by row takes its rows straight from the planes: no picture-sized
// buffer is filled only to be read once, which saves its fresh pages and a pass over memory.
bool writeDecoded(const std::string& path, DecodedPlanes planes, bool postFilter, bool alpha) {
  if (writesRowByRow(path)) {
    if (postFilter) postFilterDecoded(planes);
    const PictureRows rows = [&planes](int row, uint8_t* scratch) {
      pictureRow(planes, row, scratch);
      return static_cast<const uint8_t*>(scratch);
    };
    return writeBmpRows(path, rows, planes.width, planes.height, planes.channels, alpha);
  }
  const Image image = planesToPicture(std::move(planes), postFilter);
  // The planes are freed by now, but the heap keeps their pages, and the writers' own large
  // buffers come from fresh mappings: hand them back first, or the peak holds both.
  malloc_trim(0);
  return writeImage(path, image.pixels.data(), image.width, image.height, image.channels, alpha);
}

}  // namespace

bool decompressFile(const std::string& inputPath, const std::string& outputPath,
                    const EncoderOptions& options) {
  Result<std::vector<uint8_t>> bytes = readWholeFile(inputPath);
  if (!bytes) {
    std::fputs("Error opening TAV file \n", stderr);
    std::fflush(stderr);
    return false;
  }
  Result<FileInfo> info = inspectForProgram(*bytes);
  if (!info) return reportFailure(info.error());
  std::printf("Destination image %ux%u %u channels \n", static_cast<unsigned>(info->width),
              static_cast<unsigned>(info->height), static_cast<unsigned>(info->channels));
  if (info->alpha) std::printf("Alpha channel active-transparency.");
  std::printf("YUV mode: %s\n", matrixName(info->matrix));
  std::printf(info->subsampling ? "Source image %ux%u, %u channels YUV420 \n"
                                : "Source image %ux%u, %u channels YUV444 \n",
              static_cast<unsigned>(info->width), static_cast<unsigned>(info->height),
              static_cast<unsigned>(info->channels));
  std::fflush(stdout);

  Result<CodecFileView> file = parseCodecFile(*bytes);
  if (!file) return reportFailure(file.error());
  Result<DecodedPlanes> planes = decodePlanes(*file);
  if (!planes) return reportFailure(planes.error());
  if (!writeDecoded(outputPath, std::move(*planes), options.postFilter, info->alpha)) return false;
  std::fputs("Decompression completed successfully!\n", stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace tav
