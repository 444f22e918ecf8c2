// SPDX-License-Identifier: Apache-2.0
// The program's settings and the drivers that the command line dispatches to.
#pragma once

#include <tav/tav.h>

#include <cstdio>
#include <string>

namespace tav {

// Filled from the command line.
struct EncoderOptions {
  int quality = 200;      // 1..1000
  int subsampling = 0;    // 0 = YUV444, 1 = YUV420
  int matrix = 0;         // 0..4, index into YuvMatrixNames
  int effort = 0;         // 0 = standard encoder, up to kMaxEffort (-e)
  bool postFilter = false;
};

// Where a run reads and writes its data, and where its progress lines go.
struct RunStreams {
  bool inputIsStandardInput = false;    // the input path is "-"
  bool outputIsStandardOutput = false;  // the output is "-" or /dev/stdout (for `d` also "-.ext")
  // The progress and completion lines (and "No memory"): standard error instead whenever
  // standard output carries the codec file or the picture, so that the data stays whole.
  std::FILE* progress = stdout;
};

// Inputs read from standard input are held to the limit that applies to input files.
constexpr size_t kStandardInputLimit = 2147483647;  // 2^31 - 1

// `c`: true when the codec file was written. Prints the driver's console lines.
bool compressFile(const std::string& inputPath, const std::string& outputPath, int quality,
                  const EncoderOptions& options, const RunStreams& streams = {});
// `d` and the first half of `v`: true when the picture was decoded and written.
bool decompressFile(const std::string& inputPath, const std::string& outputPath,
                    const EncoderOptions& options, const RunStreams& streams = {});

// Prints a failure the way the program reports it ("No memory \n" on the progress stream for
// memory exhaustion, the message on standard error otherwise) and returns false.
bool reportFailure(const Error& error, std::FILE* progress = stdout);

}  // namespace tav
