// SPDX-License-Identifier: Apache-2.0
// The `c` command: picture file in, codec file out.
#include <tav/tav.h>

#include <cstdio>

#include "app/drivers.h"
#include "app/program_input.h"
#include "imageio/file_io.h"
#include "imageio/image_load.h"

namespace tav {

// Turns a picture file into a codec file by loading, encoding and writing in turn; the first step
// that fails prints its lines and ends the run with false. The output path is not touched until
// encoding has succeeded. Failures go to standard error, except memory exhaustion while encoding,
// which goes to standard output.
bool reportFailure(const Error& error) {
  if (error.kind == ErrorKind::kOutOfMemory) {
    std::fputs("No memory \n", stdout);
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    std::fflush(stderr);
  }
  return false;
}

bool compressFile(const std::string& inputPath, const std::string& outputPath, int quality,
                  const EncoderOptions& options) {
  Result<LoadedImage> loaded = loadPictureForProgram(inputPath);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    std::fputs("Error opening input Image file supported\n", stderr);
    std::fflush(stderr);
    return false;
  }
  const Image& image = loaded->image;
  // Printed before encode because image refers into loaded, whose pixels are moved away below.
  std::printf(options.subsampling ? "Src Image %ux%u %u channelsYUV420 \n"
                                  : "Src Image %ux%u %u channels YUV444 \n",
              static_cast<unsigned>(image.width), static_cast<unsigned>(image.height),
              static_cast<unsigned>(image.channels));
  std::fflush(stdout);

  // The quality parameter is what reaches the encoder; options.quality is not read here.
  Result<std::vector<uint8_t>> encoded =
      encode(std::move(loaded->image),
             EncodeOptions{quality, options.subsampling != 0, options.matrix, options.effort});
  if (!encoded) return reportFailure(encoded.error());
  if (!writeFileAtomically(outputPath, *encoded)) {
    std::fputs("Error creating TAV output file\n", stderr);
    std::fflush(stderr);
    return false;
  }
  std::fputs("Compression completed successfully\n", stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace tav
