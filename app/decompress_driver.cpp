// SPDX-License-Identifier: Apache-2.0
// The `d` command (and the decoding half of `v`): codec file in, picture file out.
#include <tav/tav.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "app/drivers.h"
#include "app/program_input.h"
#include "app/standard_input.h"
#include "imageio/file_io.h"
#include "imageio/image_write.h"

namespace tav {
namespace {

// A format written row by row takes its rows straight from the decoder's planes: no
// picture-sized buffer is filled only to be read once, which saves its fresh pages and a pass
// over memory.
bool writeDecoded(const PictureTarget& target, Decoder& decoder, bool alpha) {
  const FileInfo& info = decoder.info();
  if (writesRowByRow(target)) {
    const PictureRows rows = [&decoder](int row, uint8_t* scratch) {
      decoder.row(row, scratch);
      return static_cast<const uint8_t*>(scratch);
    };
    return writePictureRows(target, rows, info.width, info.height, info.channels, alpha);
  }
  Result<Image> picture = decoder.picture();
  if (!picture) return reportFailure(picture.error(), target.progress);
  const Image& image = *picture;
  // The planes are freed by now, but the heap keeps their pages, and the writers' own large
  // buffers come from fresh mappings: hand them back first, or the peak holds both.
  malloc_trim(0);
  return writeImage(target, image.pixels.data(), image.width, image.height, image.channels,
                    alpha);
}

// The codec file, from its path or from standard input; the reason is the line before
// "Error opening TAV file ".
Result<std::vector<uint8_t>> readCodecInput(const std::string& inputPath,
                                            const RunStreams& streams) {
  if (!streams.inputIsStandardInput) return readWholeFile(inputPath);
  // Standard input is held to the limit that applies to input files.
  StandardInput input = readStandardInput(kMaxInputBytes);
  if (input.tooLarge) {
    return Error{ErrorKind::kLimitExceeded, "cannot read standard input: more than " +
                                                std::to_string(kMaxInputBytes) + " bytes"};
  }
  if (input.error != 0) {
    return Error{ErrorKind::kIo,
                 std::string("cannot read standard input: ") + std::strerror(input.error)};
  }
  return std::move(input.bytes);
}

}  // namespace

bool decompressFile(const std::string& inputPath, const std::string& outputPath,
                    const DecodeOptions& options, const RunStreams& streams) {
  const PictureTarget target{outputPath, streams.outputIsStandardOutput, streams.progress};
  // The name alone decides whether there is anything to write: checked before any reading.
  if (!pictureFormatKnown(target)) return false;
  Result<std::vector<uint8_t>> bytes = readCodecInput(inputPath, streams);
  if (!bytes) {
    std::fprintf(stderr, "Error: %s\n", bytes.error().message.c_str());
    std::fputs("Error opening TAV file \n", stderr);
    std::fflush(stderr);
    return false;
  }
  Result<FileInfo> info = inspectForProgram(*bytes);
  if (!info) return reportFailure(info.error(), streams.progress);
  // A format that cannot hold the picture is refused on the header, before decoding.
  if (!pictureFormatHolds(target, info->width, info->height)) return false;
  std::FILE* const progress = streams.progress;
  std::fprintf(progress, "Destination image %ux%u %u channels \n",
               static_cast<unsigned>(info->width), static_cast<unsigned>(info->height),
               static_cast<unsigned>(info->channels));
  if (info->alpha) std::fprintf(progress, "Alpha channel active-transparency.");
  std::fprintf(progress, "YUV mode: %s\n", matrixName(info->matrix));
  std::fprintf(progress,
               info->subsampling ? "Source image %ux%u, %u channels YUV420 \n"
                                 : "Source image %ux%u, %u channels YUV444 \n",
               static_cast<unsigned>(info->width), static_cast<unsigned>(info->height),
               static_cast<unsigned>(info->channels));
  std::fflush(progress);

  Result<Decoder> decoder = Decoder::open(*bytes, options);
  if (!decoder) return reportFailure(decoder.error(), progress);
  // The file's bytes are not needed past this point.
  std::vector<uint8_t>().swap(*bytes);
  if (!writeDecoded(target, *decoder, info->alpha)) return false;
  std::fputs("Decompression completed successfully!\n", progress);
  std::fflush(progress);
  return true;
}

}  // namespace tav
