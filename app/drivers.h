// SPDX-License-Identifier: Apache-2.0
// The program's settings and the drivers that the command line dispatches to.
#pragma once

#include <tav/tav.hpp>

#include <cstdio>
#include <string>

namespace tav {

// Where a run reads and writes its data, and where its progress lines go.
struct RunStreams {
  bool inputIsStandardInput = false;    // the input path is "-"
  bool outputIsStandardOutput = false;  // the output is "-" or /dev/stdout (for `d` also "-.ext")
  // The progress and completion lines (and "No memory"): standard error instead whenever
  // standard output carries the codec file or the picture, so that the data stays whole.
  std::FILE* progress = stdout;
};

// What `c` takes beyond the library's options.
struct CompressChoices {
  // -r: a target in thousandths of a bit per pixel, made a number of bytes
  // (EncodeOptions::targetBytes) once the picture's size is known; 0 = none.
  int targetMillibitsPerPixel = 0;
  bool statistics = false;  // -i: the run's measures and times on standard error at the end
};

// `c`: true when the codec file was written. Prints the driver's console lines. Pictures are
// held to the environment's pixel limit (TAV_MAX_PIXELS) as they are loaded.
bool compressFile(const std::string& inputPath, const std::string& outputPath,
                  const EncodeOptions& options, const RunStreams& streams = {},
                  const CompressChoices& choices = {});
// `d` and the first half of `v`: true when the picture was decoded and written; files are
// held to the environment's pixel limit as their headers are read.
bool decompressFile(const std::string& inputPath, const std::string& outputPath,
                    const DecodeOptions& options, const RunStreams& streams = {});

// Prints a failure the way the program reports it ("No memory \n" on the progress stream for
// memory exhaustion, the message on standard error otherwise) and returns false.
bool reportFailure(const Error& error, std::FILE* progress = stdout);

}  // namespace tav
