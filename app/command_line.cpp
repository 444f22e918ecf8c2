// SPDX-License-Identifier: Apache-2.0
// The program's command line: commands, switches, help text and exit statuses.
#include "app/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>
#include <optional>

#include "app/viewer.h"
#include "tav/version.h"

namespace tav {
namespace {

constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 1000;
constexpr int kMaxMatrix = kMatrixCount - 1;
// The targets' ranges: a PSNR in whole dB below that of equal pictures (99), an SSIM in
// thousandths below 1.
constexpr int kMaxTargetPsnr = 98;
constexpr int kMaxTargetSsim = 999;

enum class HelpLayout {
  kAsIs,
  kPadded,         // blanks up to kHelpLineWidth characters
  kAroundProgram,  // text, argv0, afterProgram, then a fixed number of blanks
};

struct HelpLine {
  HelpLayout layout;
  const char* text;
  const char* afterProgram = "";
  int blanks = 0;
};

constexpr size_t kHelpLineWidth = 81;

constexpr HelpLine kHelpLines[] = {
    {HelpLayout::kAroundProgram, "", ": Not enough arguments"},
    {HelpLayout::kAsIs, "  Help:"},
    {HelpLayout::kAroundProgram, "  Compression : ", " c -<switch> <inputfile> <outputfile>", 11},
    {HelpLayout::kPadded, "  <Switches>"},
    {HelpLayout::kPadded, "  -q[n] set quality 1-1000 (default 200)"},
    {HelpLayout::kPadded, "  -s set subsampling YUV420 (default YUV444)"},
    {HelpLayout::kPadded, "  -y[n] set YUV format:"},
    {HelpLayout::kPadded, "   0 = BT.601 FULL RANGE (default)"},
    {HelpLayout::kPadded, "   1 = BT.601 LIMITED RANGE"},
    {HelpLayout::kPadded, "   2 = BT.709 FULL RANGE"},
    {HelpLayout::kPadded, "   3 = BT.709 LIMITED RANGE"},
    {HelpLayout::kPadded, "   4 = BT.2020 LIMITED RANGE"},
    {HelpLayout::kAroundProgram, "  Decompress: ", " d -<switch> <input.tav> <output.bmp>", 13},
    {HelpLayout::kPadded, "  <Switches>"},
    {HelpLayout::kPadded, "  -f set deblocking filter (default off)"},
    {HelpLayout::kAroundProgram, "  View tav image: ", " v  <input.tav> <output.bmp>", 18},
    {HelpLayout::kPadded, "  Notes:"},
    {HelpLayout::kPadded, "  - Supported input/output formats with some limitations:"},
    {HelpLayout::kPadded, "    BMP,JPEG, PNG,TGA, PSD,HDR,PIC,PNM, PPM and PGM."},
};

bool isScanBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only the switch letters are folded; the command letters stay case-sensitive.
char foldToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads an integer as the "%d" conversion does: leading blanks, an optional sign, digits.
// Where %d would be undefined on overflow, the value saturates; the clamps that follow then
// give the nearest end of the range. False (value untouched) when no digit can be read.
bool readSwitchInteger(const char* text, int& value) {
  while (isScanBlank(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  long long magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = std::min(magnitude * 10 + (*text - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  const long long signedValue = negative ? -magnitude : magnitude;
  value = static_cast<int>(
      std::clamp(signedValue, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
  return true;
}

// The target switches of `c`: -b bytes, -r thousandths of a bit per pixel, -p luma PSNR in
// dB, -m luma SSIM in thousandths. One target at a time: the last one given wins. A value
// that cannot be read keeps the target as it was; values go to the nearest end of the range.
bool parseTarget(char letter, const char* value, CommandLine& line) {
  if (letter != 'b' && letter != 'r' && letter != 'p' && letter != 'm') return false;
  int number = 0;
  if (!readSwitchInteger(value, number)) return true;
  EncodeOptions& options = line.encode;
  options.targetBytes = 0;
  options.targetPsnr = 0;
  options.targetSsim = 0;
  line.compress.targetMillibitsPerPixel = 0;
  switch (letter) {
    case 'b': options.targetBytes = static_cast<uint64_t>(std::max(number, 1)); break;
    case 'r': line.compress.targetMillibitsPerPixel = std::max(number, 1); break;
    case 'p': options.targetPsnr = std::clamp(number, 1, kMaxTargetPsnr); break;
    default: options.targetSsim = std::clamp(number, 1, kMaxTargetSsim) / 1000.0; break;
  }
  return true;
}

// Reads the switches of `c` or `d` from argument 2 on, up to the input and output paths.
void parseSwitches(int argc, const char* const* argv, Action command, CommandLine& line) {
  EncodeOptions& options = line.encode;
  for (int i = 2; i < argc; ++i) {
    const char* argument = argv[i];
    // "-" alone is standard input, not a switch.
    if (argument[0] != '-' || argument[1] == '\0') {
      if (i + 1 >= argc) return;  // no output path: help
      line.action = command;
      line.inputPath = argument;
      line.outputPath = argv[i + 1];
      // Anything after the output path is a mistake (a glob, a switch too late): refused
      // rather than ignored, before anything is read or written.
      if (i + 2 < argc) {
        line.action = Action::kRefuseArgument;
        line.extraArgument = argv[i + 2];
      }
      return;
    }
    const char letter = foldToLower(argument[1]);
    // A lone "-" has letter '\0' and falls through to the unknown switch.
    const char* value = letter == '\0' ? argument + 1 : argument + 2;
    if (command == Action::kCompress && letter == 's') {
      options.subsampling = true;
    } else if (command == Action::kCompress && letter == 'y') {
      readSwitchInteger(value, options.matrix);
      options.matrix = std::clamp(options.matrix, 0, kMaxMatrix);
      line.announcedMatrices.push_back(options.matrix);
    } else if (command == Action::kCompress && letter == 'e') {
      readSwitchInteger(value, options.effort);
      options.effort = std::clamp(options.effort, 0, kMaxEffort);
    } else if (command == Action::kCompress && parseTarget(letter, value, line)) {
    } else if (command == Action::kCompress && letter == 'i') {
      line.compress.statistics = true;
    } else if (command == Action::kCompress && letter == 'q') {
      readSwitchInteger(value, options.quality);
      options.quality = std::clamp(options.quality, kMinQuality, kMaxQuality);
    } else if (command == Action::kDecompress && letter == 'f') {
      line.decode.postFilter = true;
    } else {
      line.action = Action::kRefuseSwitch;
      return;
    }
  }
  // Every argument was a switch: no paths at all, which gets the help text too.
}

// Standard error is written line by line, each line flushed, like the drivers' messages.
void writeErrorText(std::string_view text) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    std::fwrite(text.data(), 1, end, stderr);
    std::fflush(stderr);
    text.remove_prefix(end);
  }
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc >= 2 && argv[1] != nullptr) {
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
      line.action = Action::kHelpAsked;
      return line;
    }
    if (first == "--version") {
      line.action = Action::kShowVersion;
      return line;
    }
  }
  if (argc <= 3) return line;
  const std::string_view command = argv[1];
  if (command.starts_with('c')) {
    parseSwitches(argc, argv, Action::kCompress, line);
  } else if (command == "d") {
    parseSwitches(argc, argv, Action::kDecompress, line);
  } else if (command == "v") {
    // `v` reads no switches: argument 2 is the codec file even when it begins with '-'.
    line.action = Action::kView;
    line.decode.postFilter = true;
    line.inputPath = argv[2];
    line.outputPath = argv[3];
    if (argc > 4) {
      line.action = Action::kRefuseArgument;
      line.extraArgument = argv[4];
    }
  } else {
    line.action = Action::kRefuseCommand;
  }
  return line;
}

std::string helpText(std::string_view argv0) {
  std::string text;
  for (const HelpLine& helpLine : kHelpLines) {
    std::string line = helpLine.text;
    switch (helpLine.layout) {
      case HelpLayout::kAsIs:
        break;
      case HelpLayout::kPadded:
        line.resize(std::max(line.size(), kHelpLineWidth), ' ');
        break;
      case HelpLayout::kAroundProgram:
        line += argv0;
        line += helpLine.afterProgram;
        line.append(static_cast<size_t>(helpLine.blanks), ' ');
        break;
    }
    text += line;
    text += '\n';
  }
  return text;
}

namespace {

bool namesStandardOutput(const std::string& path, Action action) {
  if (path == "-" || path == "/dev/stdout") return true;
  return action == Action::kDecompress && path.size() > 2 && path.starts_with("-.");
}

// The file an input or output path names (standard input or output for "-"), if it exists.
std::optional<struct stat> fileOf(const std::string& path, bool standardStream, int fd) {
  struct stat info {};
  if (standardStream ? ::fstat(fd, &info) != 0 : ::stat(path.c_str(), &info) != 0)
    return std::nullopt;
  return info;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A command whose output is the file it reads would replace its input before or instead of
// using it (`tav c x.png x.png`, or a glob): links and "-" count, since the file is the same.
// Only a regular output is replaced; devices and pipes are written as they are.
bool outputIsTheInput(const CommandLine& line, const RunStreams& streams) {
  const std::optional<struct stat> output =
      fileOf(line.outputPath, streams.outputIsStandardOutput, STDOUT_FILENO);
  if (!output || !S_ISREG(output->st_mode)) return false;
  const std::optional<struct stat> input =
      fileOf(line.inputPath, streams.inputIsStandardInput, STDIN_FILENO);
  return input && sameFile(*input, *output);
}

int runCommand(const CommandLine& line, const RunStreams& streams, const char* argv0) {
  switch (line.action) {
    case Action::kShowHelp:
      writeErrorText(helpText(argv0));
      return 1;
    case Action::kHelpAsked:
      std::fputs(helpText(argv0).c_str(), stdout);
      std::fflush(stdout);
      return 0;
    case Action::kShowVersion:
      std::fputs("tav " TAV_VERSION_STRING "\n", stdout);
      std::fflush(stdout);
      return 0;
    case Action::kRefuseCommand:
      writeErrorText("Invalid option, expected c,d or v \n");
      return 1;
    case Action::kRefuseSwitch:
      std::printf("\n Unknown option! \n");
      return 1;
    case Action::kRefuseArgument:
      writeErrorText("Error: unexpected argument after the output path " + line.outputPath +
                     ": " + line.extraArgument + "\n");
      return 1;
    case Action::kCompress:
    case Action::kDecompress:
    case Action::kView:
      break;
  }
  if (outputIsTheInput(line, streams)) {
    writeErrorText("Error: the output " + line.outputPath + " is the same file as the input " +
                   line.inputPath + "\n");
    return 1;
  }
  switch (line.action) {
    case Action::kCompress:
      return compressFile(line.inputPath, line.outputPath, line.encode, streams, line.compress)
                 ? 0
                 : 1;
    case Action::kDecompress:
      return decompressFile(line.inputPath, line.outputPath, line.decode, streams) ? 0 : 1;
    case Action::kView:
      if (!decompressFile(line.inputPath, line.outputPath, line.decode, streams)) return 1;
      return openInViewer(line.outputPath) ? 0 : 1;
    default:
      return 1;
  }
}

}  // namespace

RunStreams streamsFor(const CommandLine& line) {
  RunStreams streams;
  // `v` opens a file: its paths are always names.
  if (line.action != Action::kCompress && line.action != Action::kDecompress) return streams;
  streams.inputIsStandardInput = line.inputPath == "-";
  streams.outputIsStandardOutput = namesStandardOutput(line.outputPath, line.action);
  // Also a name that reaches standard output's file or pipe another way (/dev/fd/1, or the
  // file standard output was redirected to) gets the data there, and the lines must not.
  // A device such as /dev/null keeps nothing that the lines could spoil.
  const std::optional<struct stat> output =
      fileOf(line.outputPath, streams.outputIsStandardOutput, STDOUT_FILENO);
  const std::optional<struct stat> standardOutput = fileOf("", true, STDOUT_FILENO);
  if (streams.outputIsStandardOutput ||
      (output && standardOutput && !S_ISCHR(output->st_mode) &&
       sameFile(*output, *standardOutput)))
    streams.progress = stderr;
  return streams;
}

int runProgram(int argc, char** argv) {
  writeErrorText("TAV codec lossy v. " TAV_VERSION_STRING "\n");
  writeErrorText("Lossy still-image codec: c compresses, d decompresses, v views\n");

  const CommandLine line = parseCommandLine(argc, argv);
  const RunStreams streams = streamsFor(line);
  try {
    for (const int matrix : line.announcedMatrices) {
      std::fprintf(streams.progress, "YUV mode: %s\n", matrixName(matrix));
    }
    return runCommand(line, streams, argc > 0 && argv[0] != nullptr ? argv[0] : "");
  } catch (const std::bad_alloc&) {
    std::fputs("No memory \n", streams.progress);
    std::fflush(streams.progress);
    return 1;
  }
}

}  // namespace tav
