// SPDX-License-Identifier: Apache-2.0
// The `c` command: picture file in, codec file out.
#include <tav/tav.hpp>

#include <algorithm>
#include <cstdio>

#include "app/drivers.h"
#include "app/program_input.h"
#include "app/run_statistics.h"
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

// -r: the bits per pixel of the target, as bytes of this picture (at least one).
EncodeOptions withTargetOf(const CompressChoices& choices, const Image& image,
                           EncodeOptions options) {
  if (choices.targetMillibitsPerPixel > 0) {
    const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    options.targetBytes =
        std::max<uint64_t>(1, static_cast<uint64_t>(choices.targetMillibitsPerPixel) * pixels / 8000);
  }
  return options;
}

// -i: the file decoded and measured against the picture that was coded, and the times of
// the stages, on standard error after the run's own lines.
void printStatistics(const std::vector<uint8_t>& file, const Image& original, int effort,
                     StageClock& clock) {
  Result<FileMeasures> measures = measureFile(file, original);
  clock.lap("measure");
  if (!measures) {
    std::fprintf(stderr, "Warning: no statistics (%s)\n", measures.error().message.c_str());
    std::fflush(stderr);
    return;
  }
  const std::string text = "Statistics:\n" + measureLines(*measures) + "  effort          " +
                           std::to_string(effort) + "\n" + stageLines(clock.stages());
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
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
                  const EncodeOptions& options, const RunStreams& streams,
                  const CompressChoices& choices) {
  StageClock clock;
  WorkDisplay display;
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
  clock.lap("load");

  // The statistics measure against the picture as it was coded, which the encoder uses up.
  const Image original = choices.statistics ? image : Image{};
  EncodeOptions chosen = withTargetOf(choices, image, options);
  display.attach(chosen);
  Result<std::vector<uint8_t>> encoded = encode(std::move(loaded->image), chosen);
  if (!encoded) return reportFailure(encoded.error(), streams.progress);
  clock.lap("encode");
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
  clock.lap("write");
  std::fputs("Compression completed successfully\n", streams.progress);
  std::fflush(streams.progress);
  if (choices.statistics) printStatistics(*encoded, original, options.effort, clock);
  return true;
}

}  // namespace tav
