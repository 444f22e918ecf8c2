// The `d` command (and the decoding half of `v`): codec file in, picture file out.
#include <cstdio>

#include "app/drivers.h"
#include "bitstream/codec_file.h"
#include "color/color_convert.h"
#include "decoder/decode_image.h"
#include "imageio/file_io.h"
#include "imageio/image_write.h"

namespace tav {
namespace {

bool reportError(const Error& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  std::fflush(stderr);
  return false;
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
  Result<CodecFileView> file = parseCodecFile(*bytes);
  if (!file) return reportError(file.error());
  const ImageHeader& header = file->header;
  std::printf("Destination image %ux%u %u channels \n", header.width(), header.height(),
              static_cast<unsigned>(header.channels()));

  Result<StreamHeader> stream = peekStreamHeader(*file);
  if (!stream) return reportError(stream.error());
  if (stream->alpha) std::printf("Alpha channel active-transparency.");
  std::printf("YUV mode: %s\n", YuvMatrixNames[static_cast<size_t>(stream->matrix)]);
  std::printf(stream->subsampling ? "Source image %ux%u, %u channels YUV420 \n"
                                  : "Source image %ux%u, %u channels YUV444 \n",
              header.width(), header.height(), static_cast<unsigned>(header.channels()));
  std::fflush(stdout);

  Result<DecodedPlanes> planes = decodePlanes(*file);
  if (!planes) return reportError(planes.error());
  const Image image = planesToPicture(std::move(*planes), options.postFilter);
  if (!writeImage(outputPath, image.pixels.data(), image.width, image.height, image.channels,
                  stream->alpha))
    return false;
  std::fputs("Decompression completed successfully!\n", stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace tav
