// SPDX-License-Identifier: Apache-2.0
// The `c` command: picture file in, codec file out.
#include <tav/tav.hpp>

#include <cstdio>

#include "app/drivers.h"
#include "app/program_input.h"
#include "app/standard_input.h"
#include "app/work_display.h"
#include "imageio/file_io.h"
#include "imageio/image_load.h"

namespace tav {
namespace {

// The picture on standard input, with the loader's wording for what goes wrong.
Result<LoadedImage> loadStandardInput() {
  const std::string loader = "Errore nel caricamento immagine: ";
  // Standard input is held to the limit that applies to input files.
  StandardInput input = readStandardInput(kMaxInputBytes);
  if (input.tooLarge) {
    const std::string size = input.size != 0 ? std::to_string(input.size)
                                             : "more than " + std::to_string(kMaxInputBytes);
    return Error{ErrorKind::kLimitExceeded,
                 loader + "file of " + size + " bytes is too large to decode"};
  }
  if (input.error != 0) return Error{ErrorKind::kIo, loader + "can't fopen"};
  return loadPictureFromMemoryForProgram(input.bytes);
}

}  // namespace

bool reportFailure(const Error& error, std::FILE* progress) {
  if (error.kind == ErrorKind::kOutOfMemory) {
    std::fputs("No memory \n", progress);
    std::fflush(progress);
  } else {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    std::fflush(stderr);
  }
  return false;
}

bool compressFile(const std::string& inputPath, const std::string& outputPath,
                  const EncodeOptions& given, const RunStreams& streams) {
  WorkDisplay display;
  EncodeOptions options = given;
  display.attach(options);
  const auto loadStart = std::chrono::steady_clock::now();
  Result<LoadedImage> loaded = streams.inputIsStandardInput ? loadStandardInput()
                                                            : loadPictureForProgram(inputPath);
  display.stageDone("load", WorkDisplay::since(loadStart));
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    std::fputs("Error opening input Image file supported\n", stderr);
    std::fflush(stderr);
    return false;
  }
  const Image& image = loaded->image;
  std::fprintf(streams.progress,
               options.subsampling ? "Src Image %ux%u %u channelsYUV420 \n"
                                   : "Src Image %ux%u %u channels YUV444 \n",
               static_cast<unsigned>(image.width), static_cast<unsigned>(image.height),
               static_cast<unsigned>(image.channels));
  std::fflush(streams.progress);

  Result<std::vector<uint8_t>> encoded = encode(std::move(loaded->image), options);
  if (!encoded) return reportFailure(encoded.error(), streams.progress);
  const auto writeStart = std::chrono::steady_clock::now();
  const Status written = streams.outputIsStandardOutput
                             ? writeStandardOutput(*encoded)
                             : writeFileAtomically(outputPath, *encoded);
  display.stageDone("write", WorkDisplay::since(writeStart));
  if (!written) {
    // The fixed line stays as scripts know it; the one before says which file and why.
    std::fprintf(stderr, "Error: %s\n", written.error().message.c_str());
    std::fputs("Error creating TAV output file\n", stderr);
    std::fflush(stderr);
    return false;
  }
  std::fputs("Compression completed successfully\n", streams.progress);
  std::fflush(streams.progress);
  return true;
}

}  // namespace tav
