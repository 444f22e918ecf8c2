// SPDX-License-Identifier: Apache-2.0
// The program's settings and the drivers that the command line dispatches to.
#pragma once

#include <tav/tav.h>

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

// `c`: true when the codec file was written. Prints the driver's console lines.
bool compressFile(const std::string& inputPath, const std::string& outputPath, int quality,
                  const EncoderOptions& options);
// `d` and the first half of `v`: true when the picture was decoded and written.
bool decompressFile(const std::string& inputPath, const std::string& outputPath,
                    const EncoderOptions& options);

// Prints a failure the way the program reports it ("No memory \n" on standard output for
// memory exhaustion, the message on standard error otherwise) and returns false.
bool reportFailure(const Error& error);

}  // namespace tav
