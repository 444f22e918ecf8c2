// SPDX-License-Identifier: Apache-2.0
// The program's command line: commands, switches, help text and exit statuses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/drivers.h"

namespace tav {

enum class Action {
  kShowHelp,       // too few arguments, or the switches used up the paths
  kRefuseCommand,  // the command is none of c..., d, v
  kRefuseSwitch,   // a switch letter the command does not know
  kCompress,
  kDecompress,
  kView,
};

// What a command line asks for. Parsing prints nothing, so it can be tested and fuzzed alone.
struct CommandLine {
  Action action = Action::kShowHelp;
  EncoderOptions options;  // options.quality is the quality handed to compressFile
  std::string inputPath;
  std::string outputPath;
  // The matrix index after each -y, in order: each one is announced by a "YUV mode" line.
  std::vector<int> announcedMatrices;
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// The 19 lines printed when arguments are missing; argv0 as the program was invoked.
std::string helpText(std::string_view argv0);

// The whole program: banner, parsing, the driver, and the process exit status.
int runProgram(int argc, char** argv);

}  // namespace tav
