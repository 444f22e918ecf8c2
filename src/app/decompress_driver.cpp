// The `d` command (and the decoding half of `v`): codec file in, picture file out.
#include <tav/tav.h>

#include <cstdio>

#include "app/drivers.h"
#include "imageio/file_io.h"
#include "imageio/image_write.h"

namespace tav {

bool decompressFile(const std::string& inputPath, const std::string& outputPath,
                    const EncoderOptions& options) {
  Result<std::vector<uint8_t>> bytes = readWholeFile(inputPath);
  if (!bytes) {
    std::fputs("Error opening TAV file \n", stderr);
    std::fflush(stderr);
    return false;
  }
  Result<FileInfo> info = inspect(*bytes);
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

  Result<Image> image = decode(*bytes, DecodeOptions{options.postFilter});
  if (!image) return reportFailure(image.error());
  if (!writeImage(outputPath, image->pixels.data(), image->width, image->height,
                  image->channels, info->alpha))
    return false;
  std::fputs("Decompression completed successfully!\n", stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace tav
