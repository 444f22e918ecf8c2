// SPDX-License-Identifier: Apache-2.0
// The program's command line: commands, switches, help text and exit statuses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/drivers.h"

namespace tav {

enum class Action {
  kShowHelp,        // too few arguments, or the switches used up the paths
  kHelpAsked,       // --help or -h: the help text on standard output, status 0
  kShowVersion,     // --version
  kRefuseCommand,   // the command is none of c..., d, v
  kRefuseSwitch,    // a switch letter the command does not know
  kRefuseArgument,  // an argument after the output path (a glob that named several files)
  kCompress,
  kDecompress,
  kView,
};

// What a command line asks for. Parsing prints nothing, so it can be tested and fuzzed alone.
struct CommandLine {
  Action action = Action::kShowHelp;
  // What the switches set, in the library's own options: those of `c`, and those of `d`
  // and `v`.
  EncodeOptions encode;
  CompressChoices compress;
  DecodeOptions decode;
  std::string inputPath;
  std::string outputPath;
  std::string extraArgument;  // with kRefuseArgument: the first one after the output path
  // The matrix index after each -y, in order: each one is announced by a "YUV mode" line.
  std::vector<int> announcedMatrices;
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// The 19 lines printed when arguments are missing; argv0 as the program was invoked.
std::string helpText(std::string_view argv0);

// Where the command's data comes from and goes, by the paths as the user wrote them: "-" is
// standard input or output for `c` and `d`, and so is /dev/stdout; for `d` a name "-.ext" is
// standard output in the format of .ext (plain "-" writes PNG).
RunStreams streamsFor(const CommandLine& line);

// The whole program: banner, parsing, the driver, and the process exit status.
int runProgram(int argc, char** argv);

}  // namespace tav
