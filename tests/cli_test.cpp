// SPDX-License-Identifier: Apache-2.0
// The command line: help text, command choice, switches, exit statuses and the viewer call.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/viewer.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

using testing::kBanner;
// The tests compare these texts byte for byte, so the blank before the line break, and the leading
// line break in the switch message, have to match what the program prints.
const std::string kInvalidCommand = "Invalid option, expected c,d or v \n";
const std::string kUnknownSwitch = "\n Unknown option! \n";
const std::string kNoOpener =
    "Error: cannot open the picture: no desktop opener (xdg-open) found\n";

// The help text as the format defines it, written out independently of the program's table.
std::string expectedHelp(const std::string& program) {
  // Fills a line with blanks to 81 characters before the line break: "  <Switches>" has 12 and
  // gains 69. A longer line passes through uncut, so a text that outgrows the width shows up in
  // the comparison.
  const auto padded = [](std::string line) {
    while (line.size() < 81) line += ' ';
    return line + "\n";
  };
  // The three usage lines hold the program name, so they carry a fixed run of blanks instead of
  // going through `padded`. Their width moves with the name. For 17 characters the compression
  // line is 16 + 17 + 37 + 11 = 81.
  return program + ": Not enough arguments\n" +                                    //
         "  Help:\n" +                                                             //
         "  Compression : " + program + " c -<switch> <inputfile> <outputfile>" +  //
         "           \n" +                                                         // 11 blanks
         padded("  <Switches>") +                                                  //
         padded("  -q[n] set quality 1-1000 (default 200)") +                      //
         padded("  -s set subsampling YUV420 (default YUV444)") +                  //
         padded("  -y[n] set YUV format:") +                                       //
         padded("   0 = BT.601 FULL RANGE (default)") +                            //
         padded("   1 = BT.601 LIMITED RANGE") +                                   //
         padded("   2 = BT.709 FULL RANGE") +                                      //
         padded("   3 = BT.709 LIMITED RANGE") +                                   //
         padded("   4 = BT.2020 LIMITED RANGE") +                                  //
         "  Decompress: " + program + " d -<switch> <input.tav> <output.bmp>" +    //
         "             \n" +                                                       // 13 blanks
         padded("  <Switches>") +                                                  //
         padded("  -f set deblocking filter (default off)") +                      //
         "  View tav image: " + program + " v  <input.tav> <output.bmp>" +         //
         "                  \n" +                                                  // 18 blanks
         padded("  Notes:") +                                                      //
         padded("  - Supported input/output formats with some limitations:") +     //
         padded("    BMP,JPEG, PNG,TGA, PSD,HDR,PIC,PNM, PPM and PGM.");
}

// Cuts at each line break and keeps empty lines. Text after the last break is dropped: "a\n\nb"
// gives "a" and "". A help text that lost its final line break would therefore come out one line
// short and fail the count of 19.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(CliHelp, MatchesTheFormatByteForByte) {
  EXPECT_EQ(helpText("tav"), expectedHelp("tav"));
  EXPECT_EQ(helpText("/usr/local/bin/tav"), expectedHelp("/usr/local/bin/tav"));
  EXPECT_EQ(helpText(""), expectedHelp(""));
}

TEST(CliHelp, ProgramNameOfSeventeenCharactersLinesUpEveryLineAtEightyOne) {
  // The fixed blanks after argv0 were laid out for a 17-character name.
  const std::vector<std::string> lines = splitLines(helpText("./build/tav-17chr"));
  // A fatal check, because the lines below index into the vector and must not run on a shorter
  // one.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[0], "./build/tav-17chr: Not enough arguments");
  EXPECT_EQ(lines[1], "  Help:");
  // The first two lines end right after their text and are checked above; the fixed width holds
  // from the third line on. The message counts from one.
  for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 81u) << "line " << i + 1;
}

// ---- The parser as a unit ----

struct ParseCase {
  // The defaults below are the results expected when no switch is given, so a row names just what
  // differs. Rows are filled by position: to give an effort, a row has to spell out every field
  // before it, as in `c, 200, 0, 0, false, {}, 2`.
  std::vector<std::string> arguments;  // after the program name
  Action action;
  int quality = 200;
  int subsampling = 0;
  int matrix = 0;
  // Expected to be true for `d` with `-f`, and for `v` without any switch.
  bool postFilter = false;
  // One entry for each `-y` in the order given, repeats included. A bare `-y` announces the matrix
  // already in force, so `-y2 -y` expects {2, 2}.
  std::vector<int> announced = {};
  int effort = 0;
};

// Builds an argv that points into the caller's strings, with a fixed program name in front. No
// null pointer follows the last argument, so the parser has to stop by the count. In calls such as
// `parse({"d", "x"})` the strings die with the statement, and tests that read the paths later rely
// on the result not pointing into them.
CommandLine parse(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"tav"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The number rules the rows pin down: leading white space and one sign are accepted, reading stops
// at the first character that is no digit, and the value is then clamped. So `-q42abc` gives 42,
// `-q0` gives 1 and `-q5000` gives 1000, even for numbers too long for an integer. Without digits
// right after the sign the earlier value stays: `-q50 -q` keeps 50, and `-q+ 5` keeps the default
// 200.
TEST(CliParser, SwitchTable) {
  const Action c = Action::kCompress;
  const Action d = Action::kDecompress;
  // Rows that end in help or a refusal still state the switches read up to that point: `c -y1 -x a
  // b` is refused at `-x`, yet matrix 1 is set and announced. A lone "-" counts as a path, so in
  // `c - a b` the input is "-", the output is "a" and "b" is one too many. After `v` the next two
  // arguments are paths even with a leading dash.
  const std::vector<ParseCase> cases = {
      {{"c", "a", "b"}, c},
      {{"cx", "a", "b"}, c},
      {{"compress", "a", "b"}, c},
      {{"c", "-q", "a", "b"}, c, 200},
      {{"c", "-q0", "a", "b"}, c, 1},
      {{"c", "-q1", "a", "b"}, c, 1},
      {{"c", "-q5000", "a", "b"}, c, 1000},
      {{"c", "-q1000", "a", "b"}, c, 1000},
      {{"c", "-q-7", "a", "b"}, c, 1},
      {{"c", "-q 42", "a", "b"}, c, 42},
      {{"c", "-q\t\n42", "a", "b"}, c, 42},
      {{"c", "-q+42", "a", "b"}, c, 42},
      {{"c", "-q42abc", "a", "b"}, c, 42},
      {{"c", "-qabc", "a", "b"}, c, 200},
      {{"c", "-q-", "a", "b"}, c, 200},
      {{"c", "-q+ 5", "a", "b"}, c, 200},
      {{"c", "-q99999999999999999999", "a", "b"}, c, 1000},
      {{"c", "-q-99999999999999999999", "a", "b"}, c, 1},
      {{"c", "-q50", "-q70", "a", "b"}, c, 70},
      {{"c", "-q50", "-q", "a", "b"}, c, 50},
      {{"c", "-Q1500", "-S", "-Y7", "a", "b"}, c, 1000, 1, 4, false, {4}},
      {{"c", "-s", "a", "b"}, c, 200, 1},
      {{"c", "-s1", "a", "b"}, c, 200, 1},
      {{"c", "-s0", "a", "b"}, c, 200, 1},
      {{"c", "-y3", "a", "b"}, c, 200, 0, 3, false, {3}},
      {{"c", "-y-2", "a", "b"}, c, 200, 0, 0, false, {0}},
      {{"c", "-y", "a", "b"}, c, 200, 0, 0, false, {0}},
      {{"c", "-y2", "-y", "a", "b"}, c, 200, 0, 2, false, {2, 2}},
      {{"c", "-y4", "-y1", "a", "b"}, c, 200, 0, 1, false, {4, 1}},
      {{"c", "-y 3x", "a", "b"}, c, 200, 0, 3, false, {3}},
      {{"c", "-e2", "a", "b"}, c, 200, 0, 0, false, {}, 2},
      {{"c", "-E9", "a", "b"}, c, 200, 0, 0, false, {}, 3},
      {{"c", "-e-1", "a", "b"}, c, 200, 0, 0, false, {}, 0},
      {{"c", "-e1", "-e", "a", "b"}, c, 200, 0, 0, false, {}, 1},
      {{"d", "-e2", "a", "b"}, Action::kRefuseSwitch},
      // An argument after the two paths is refused (a glob that named several files).
      {{"c", "a", "b", "-q5", "-s"}, Action::kRefuseArgument},
      {{"c", "a", "b", "c"}, Action::kRefuseArgument},
      {{"d", "-f", "a", "b", "c"}, Action::kRefuseArgument, 200, 0, 0, true},
      // "-" alone is standard input, or standard output, not a switch.
      {{"c", "-", "b"}, c},
      {{"c", "-q5", "-", "-"}, c, 5},
      {{"d", "-", "-"}, d},
      {{"c", "-s", "-"}, Action::kShowHelp, 200, 1},
      // Asked for, the help text and the version end the run with status 0.
      {{"--help"}, Action::kHelpAsked},
      {{"-h"}, Action::kHelpAsked},
      {{"-h", "a", "b", "c"}, Action::kHelpAsked},
      {{"--version"}, Action::kShowVersion},
      {{"--version", "a", "b"}, Action::kShowVersion},
      {{"--helpme"}, Action::kShowHelp},
      {{"--help", "a", "b"}, Action::kHelpAsked},
      {{"d", "a", "b"}, d},
      {{"d", "-f", "a", "b"}, d, 200, 0, 0, true},
      {{"d", "-f", "-F", "a", "b"}, d, 200, 0, 0, true},
      {{"d", "-fancy", "a", "b"}, d, 200, 0, 0, true},
      {{"v", "a", "b"}, Action::kView, 200, 0, 0, true},
      {{"v", "-f", "b"}, Action::kView, 200, 0, 0, true},
      {{"v", "-f", "b", "-q5"}, Action::kRefuseArgument, 200, 0, 0, true},
      {{"c", "-f", "a", "b"}, Action::kRefuseSwitch},
      {{"c", "-", "a", "b"}, Action::kRefuseArgument},
      {{"c", "-y1", "-x", "a", "b"}, Action::kRefuseSwitch, 200, 0, 1, false, {1}},
      {{"d", "-q50", "a", "b"}, Action::kRefuseSwitch},
      {{"d", "-s", "a", "b"}, Action::kRefuseSwitch},
      {{"d", "-", "a", "b"}, Action::kRefuseArgument},
      {{"decompress", "a", "b"}, Action::kRefuseCommand},
      {{"C", "a", "b"}, Action::kRefuseCommand},
      {{"D", "a", "b"}, Action::kRefuseCommand},
      {{"V", "a", "b"}, Action::kRefuseCommand},
      {{"dd", "a", "b"}, Action::kRefuseCommand},
      {{"", "a", "b"}, Action::kRefuseCommand},
      {{}, Action::kShowHelp},
      {{"c", "a"}, Action::kShowHelp},
      {{"d", "x"}, Action::kShowHelp},
      {{"c", "-q50", "-s", "in"}, Action::kShowHelp, 50, 1},
      {{"c", "-s", "-q5"}, Action::kShowHelp, 5, 1},
      {{"d", "-f", "in"}, Action::kShowHelp, 200, 0, 0, true},
  };
  for (const ParseCase& expected : cases) {
    // The brackets keep empty arguments and those with blanks visible in a failure report: an
    // empty command shows as " [] [a] [b]".
    std::string label;
    for (const std::string& argument : expected.arguments) label += " [" + argument + "]";
    SCOPED_TRACE(label);
    const CommandLine line = parse(expected.arguments);
    // Cast so that a failure prints a plain number for either side.
    EXPECT_EQ(static_cast<int>(line.action), static_cast<int>(expected.action));
    EXPECT_EQ(line.encode.quality, expected.quality);
    EXPECT_EQ(line.encode.subsampling, expected.subsampling != 0);
    EXPECT_EQ(line.encode.matrix, expected.matrix);
    EXPECT_EQ(line.decode.postFilter, expected.postFilter);
    EXPECT_EQ(line.announcedMatrices, expected.announced);
    EXPECT_EQ(line.encode.effort, expected.effort);
    // The command line sets no thread count: the environment's holds.
    EXPECT_EQ(line.encode.threads, 0);
    EXPECT_EQ(line.decode.threads, 0);
  }
}

// Once the first path is found, nothing more is read as a switch: "-out.tav" is the output
// although it begins with a dash. Of several surplus arguments the first is the one kept for the
// error message, here "extra" and not "more".
TEST(CliParser, PathsComeAfterTheSwitches) {
  CommandLine line = parse({"c", "-q50", "in put.png", "-out.tav", "extra", "more"});
  EXPECT_EQ(line.action, Action::kRefuseArgument);
  EXPECT_EQ(line.inputPath, "in put.png");
  EXPECT_EQ(line.outputPath, "-out.tav");
  EXPECT_EQ(line.extraArgument, "extra");
  line = parse({"d", "-f", "x.tav", "y.bmp"});
  EXPECT_EQ(line.inputPath, "x.tav");
  EXPECT_EQ(line.outputPath, "y.bmp");
  line = parse({"v", "-f", "-q.bmp"});
  EXPECT_EQ(line.inputPath, "-f");
  EXPECT_EQ(line.outputPath, "-q.bmp");
}

TEST(CliParser, NoArgumentVectorAtAll) {
  // A program can be started with an empty argument list, so the count has to be tested before
  // even the program name is read.
  EXPECT_EQ(parseCommandLine(0, nullptr).action, Action::kShowHelp);
}

// ---- The real program ----

struct TempDir {
  TempDir() {
    // `mkdtemp` replaces the six X characters in place, so it needs a writable buffer, and
    // afterwards the same string holds the real name. On failure the path is left empty instead of
    // throwing; users of the folder check for that first.
    std::string pattern = (fs::temp_directory_path() / "tav-cli-XXXXXX").string();
    path = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  // Each object deletes its folder with everything in it, so a folder belongs to one object. The
  // overload with an error code is used because a destructor must not throw when something cannot
  // be removed.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The 60 second bound replaces any timeout in the caller's options, so a hanging program fails its
// test instead of stalling the run. A test that needs another bound has to call `runProcess`
// itself.
test::ProcessResult runTav(const std::vector<std::string>& arguments,
                           const test::ProcessOptions& options = {}) {
  test::ProcessOptions bounded = options;
  bounded.timeoutSeconds = 60;
  return test::runProcess(TAV_BINARY, arguments, bounded);
}

struct ProgramCase {
  std::vector<std::string> arguments;
  std::string standardOutput;
  // What follows the banner on standard error; unset where a driver speaks (its lines are its
  // own), and then neither help nor a refusal may appear.
  std::optional<std::string> errorAfterBanner;
  int status;
};

TEST(CliProgram, CommandsSwitchesAndStatuses) {
  // A path in a folder that does not exist makes the run fail after the command line was accepted,
  // so the rows can check what the switches announce without needing a picture.
  const std::string missing = "/nonexistent-tav-dir/missing";
  const std::string help = expectedHelp(TAV_BINARY);
  // The stream matters as much as the text: an unknown switch is reported on standard output, an
  // invalid command on standard error. Announcements come out as the switches are read, so they
  // precede a later refusal or the help text. `-y1 -y9` prints two lines, the second for matrix 4,
  // since 9 is clamped.
  const std::vector<ProgramCase> cases = {
      {{}, "", help, 1},
      {{"d"}, "", help, 1},
      {{"d", "x"}, "", help, 1},
      {{"v", "x"}, "", help, 1},
      {{"decompress", "a", "b"}, "", kInvalidCommand, 1},
      {{"C", "a", "b"}, "", kInvalidCommand, 1},
      {{"D", "a", "b"}, "", kInvalidCommand, 1},
      {{"V", "a", "b"}, "", kInvalidCommand, 1},
      {{"x", "a", "b"}, "", kInvalidCommand, 1},
      // The input is missing, so even a real compression fails.
      {{"c", "-Q1500", "-S", "-Y7", missing + ".png", missing + ".tav"},
       "YUV mode: BT.2020 LIMITED RANGE\n",
       std::nullopt,
       1},
      {{"compress", "-y-2", missing + ".png", missing + ".tav"},
       "YUV mode: BT.601 FULL RANGE\n",
       std::nullopt,
       1},
      {{"c", "-y1", "-y9", missing + ".png", missing + ".tav"},
       "YUV mode: BT.601 LIMITED RANGE\nYUV mode: BT.2020 LIMITED RANGE\n",
       std::nullopt,
       1},
      {{"c", "-f", "a", "b"}, kUnknownSwitch, "", 1},
      {{"cx", "-", "a", "b"}, "", "Error: unexpected argument after the output path a: b\n", 1},
      {{"c", "-y2", "-x", "a", "b"}, "YUV mode: BT.709 FULL RANGE\n" + kUnknownSwitch, "", 1},
      {{"d", "-q50", "a", "b"}, kUnknownSwitch, "", 1},
      {{"d", "-f", "-F", missing + ".tav", missing + ".bmp"}, "", std::nullopt, 1},
      {{"c", "-q50", "-s", "in"}, "", help, 1},
      {{"c", "-q50", "-s"}, "", help, 1},
      {{"c", "-y3", "-s", "in"}, "YUV mode: BT.709 LIMITED RANGE\n", help, 1},
      {{"d", "-f", "in"}, "", help, 1},
      {{"d", missing + ".tav", missing + ".bmp"}, "", std::nullopt, 1},
      {{"v", missing + ".tav", missing + ".bmp"}, "", std::nullopt, 1},
      // "-f" is the codec file's name here, not a switch; no such file exists.
      {{"v", "-f", missing + ".bmp"}, "", std::nullopt, 1},
      {{"v", "-f", missing + ".bmp", "-q"},
       "",
       "Error: unexpected argument after the output path " + missing + ".bmp: -q\n",
       1},
  };
  for (const ProgramCase& expected : cases) {
    std::string label;
    for (const std::string& argument : expected.arguments) label += " [" + argument + "]";
    SCOPED_TRACE(label);
    const test::ProcessResult result = runTav(expected.arguments);
    // If the program did not start, the other results mean nothing. This ends the whole test, so
    // later rows are not run.
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, expected.status);
    EXPECT_EQ(result.standardOutput, expected.standardOutput);
    if (expected.errorAfterBanner) {
      EXPECT_EQ(result.standardError, kBanner + *expected.errorAfterBanner);
    } else {
      // Compares just the beginning. Output shorter than the banner yields a shorter piece and a
      // mismatch, not an exception.
      EXPECT_EQ(result.standardError.substr(0, kBanner.size()), kBanner);
      EXPECT_EQ(result.standardError.find("Not enough arguments"), std::string::npos);
      EXPECT_EQ(result.standardError.find(kInvalidCommand), std::string::npos);
    }
  }
}

TEST(CliProgram, HelpNamesTheProgramAsInvoked) {
  test::ProcessOptions options;
  // The file that is run and the name it is told differ here, which shows that the help text
  // follows the name passed as the first argument and not the path of the executable.
  options.argv0 = "tav";
  const test::ProcessResult result = test::runProcess(TAV_BINARY, {"c", "x"}, options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, kBanner + expectedHelp("tav"));
}

// The runner others reuse for end-to-end tests: separate streams, status, environment, bound.
TEST(CliProcessRunner, CapturesStreamsStatusAndEnvironment) {
  // Both streams well beyond a pipe's buffer: neither may block the other.
  test::ProcessResult result = test::runProcess(
      "/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; cat; exit 3"});
  // `cat` ends when its standard input does, so reaching `exit 3` also shows that the child meets
  // the end of its input. The sizes are compared too, as the strings hold zero bytes.
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.standardOutput, std::string(300000, '\0'));
  EXPECT_EQ(result.standardError, std::string(200000, '\0'));

  test::ProcessOptions options;
  // The shell is started by its full path and `printf` is built into it, so the command works with
  // a search path that leads nowhere. `$0` shows the name the shell was given.
  options.environment["PATH"] = "/nowhere";
  options.argv0 = "named";
  result = test::runProcess("/bin/sh", {"-c", "printf '%s|%s' \"$PATH\" \"$0\""}, options);
  EXPECT_EQ(result.standardOutput, "/nowhere|named");

  // Resetting brings back the normal search path, which the shell needs to find `sleep`. `exec`
  // puts `sleep` in the shell's place, so the kill reaches it directly and leaves no child holding
  // the pipes open.
  options = {};
  options.timeoutSeconds = 0.2;
  result = test::runProcess("/bin/sh", {"-c", "exec sleep 30"}, options);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.signal, SIGKILL);
  // A process ended by a signal has no exit status of its own; -1 marks that.
  EXPECT_EQ(result.exitStatus, -1);

  EXPECT_FALSE(test::runProcess("/nonexistent-program", {}).started);
}

// ---- The viewer call ----

// A stand-in opener first on PATH, recording its arguments as "<count>\n" then
// "<length>:<bytes>" for each.
class CliViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty folder path the opener and the record would land in the current directory, so
    // the setup stops here.
    ASSERT_FALSE(dir_.path.empty());
    record_ = dir_.path / "arguments";
    const fs::path opener = dir_.path / "xdg-open";
    // The script writes to a ".part" file and then renames it, because the waiting side tests just
    // for existence and could otherwise read half a record. The stream is a temporary, so the
    // script is closed and complete before anything runs it.
    std::ofstream(opener) << "#!/bin/sh\n"
                             "# Test stand-in for the desktop opener.\n"
                             "{ printf '%d\\n' \"$#\"; for a in \"$@\"; do printf '%d:%s' "
                             "\"${#a}\" \"$a\"; done; } > '"
                          << record_.string() << ".part' && mv '" << record_.string() << ".part' '"
                          << record_.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    const char* path = getenv("PATH");
    // Copied into a string because the pointer from `getenv` may not outlive the `setenv` below.
    // The fallback serves an environment without PATH.
    savedPath_ = path != nullptr ? path : "/usr/bin:/bin";
    // The old search path stays behind the test folder, as the script itself needs to find `mv`.
    openerPath_ = dir_.path.string() + ":" + savedPath_;
    // `openInViewer` runs inside this test process, so the process's own environment has to
    // change, and `TearDown` has to put it back for the tests that follow.
    setenv("PATH", openerPath_.c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  // The opener runs on after openInViewer returns, so its record is awaited.
  std::optional<std::vector<std::string>> awaitRecordedArguments() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(record_)) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(record_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Lengths are used instead of separators because a path may itself hold colons or line breaks.
    // For "1\n11:./-name.bmp" the break is at 1, the colon at 4 and the length 11, so the argument
    // starts at 5 and the next position is 16, the size of the text.
    const size_t newline = text.find('\n');
    std::vector<std::string> arguments;
    size_t at = newline + 1;
    for (int i = std::stoi(text.substr(0, newline)); i > 0; --i) {
      const size_t colon = text.find(':', at);
      const size_t length = std::stoul(text.substr(at, colon - at));
      arguments.push_back(text.substr(colon + 1, length));
      at = colon + 1 + length;
    }
    // Bytes left over would mean a malformed record. The check is a non-fatal one because the
    // fatal form cannot be used in a function that returns a value.
    EXPECT_EQ(at, text.size());
    return arguments;
  }

  TempDir dir_;
  fs::path record_;
  std::string savedPath_;
  std::string openerPath_;
};

TEST_F(CliViewer, HandsThePathOverAsOneArgumentUntouched) {
  const std::string absolute = (dir_.path / "pic.bmp").string();
  // Each pair is the path given and the argument the opener must see. They differ just where the
  // path itself begins with a dash: "./" is put in front so that it cannot be read as an option.
  // In "dir/-name.bmp" the dash is not first, so nothing changes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {absolute, absolute},
      {"with space/pic one.bmp", "with space/pic one.bmp"},
      {"it's \"quoted\".bmp", "it's \"quoted\".bmp"},
      {"a;touch shell-ran;.bmp", "a;touch shell-ran;.bmp"},
      {"$(touch shell-ran).bmp", "$(touch shell-ran).bmp"},
      {"`touch shell-ran`|x&y>z.bmp", "`touch shell-ran`|x&y>z.bmp"},
      {"line\nbreak.bmp", "line\nbreak.bmp"},
      {"*.bmp", "*.bmp"},
      {"-name.bmp", "./-name.bmp"},
      {"--help", "./--help"},
      {"-", "./-"},
      {"dir/-name.bmp", "dir/-name.bmp"},
  };
  for (const auto& [path, received] : cases) {
    SCOPED_TRACE(path);
    // A record from the previous row would satisfy the wait at once and be compared with the wrong
    // path.
    fs::remove(record_);
    ASSERT_TRUE(openInViewer(path));
    const auto arguments = awaitRecordedArguments();
    ASSERT_TRUE(arguments.has_value()) << "the opener never ran";
    EXPECT_EQ(*arguments, std::vector<std::string>{received});
  }
  // The `touch` commands hidden in the names would create this file in the current directory if a
  // shell had ever interpreted a path.
  EXPECT_FALSE(fs::exists("shell-ran"));
}

TEST_F(CliViewer, WithoutAnOpenerSaysSoInOneLine) {
  // Two ways to have no opener: an empty search path, and below one that names a folder which was
  // never created. Both must give the same message.
  setenv("PATH", "", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(openInViewer("pic.bmp"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNoOpener);

  setenv("PATH", (dir_.path / "empty-dir").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(openInViewer("pic.bmp"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNoOpener);
}

TEST_F(CliViewer, AnOpenerThatCannotRunIsReported) {
  // The opener is still there but has lost its execute permission. PATH is then cut down to this
  // one folder, so that an opener installed on the machine cannot step in.
  fs::permissions(dir_.path / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
  setenv("PATH", dir_.path.c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(openInViewer("pic.bmp"));
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error.rfind("Error: cannot open the picture: ", 0), 0u) << error;
  // The first line break must be the last byte, which means exactly one line. For empty output
  // both sides would equal `npos`, so it is the prefix check above that catches that case.
  EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
}

// `v` end to end; it needs both drivers, so it waits until a real compression succeeds.
TEST_F(CliViewer, ViewCommandDecodesThenOpens) {
  const fs::path picture = dir_.path / "in.ppm";
  {
    // The inner block closes the file, and so writes it out, before the program reads it. The
    // picture is 8 by 8 with three bytes a pixel, 192 in all; the values wrap at 256, so byte 37
    // is 259 - 256 = 3.
    std::ofstream out(picture, std::ios::binary);
    out << "P6\n8 8\n255\n";
    for (int i = 0; i < 8 * 8 * 3; ++i) out.put(static_cast<char>(i * 7));
  }
  const fs::path codec = dir_.path / "in.tav";
  if (runTav({"c", picture.string(), codec.string()}).exitStatus != 0) {
    GTEST_SKIP() << "compression is not available yet";
  }
  const fs::path decoded = dir_.path / "decoded pic.bmp";
  test::ProcessOptions options;
  options.environment["PATH"] = openerPath_;
  test::ProcessResult result = runTav({"v", codec.string(), decoded.string()}, options);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  const auto arguments = awaitRecordedArguments();
  ASSERT_TRUE(arguments.has_value());
  EXPECT_EQ(*arguments, std::vector<std::string>{decoded.string()});

  // No opener: one line, status 1, and the decoded picture stays.
  fs::remove(decoded);
  // The decoded file was removed just before, so finding it again below proves that this run wrote
  // it before the opener was looked for.
  options.environment["PATH"] = (dir_.path / "empty-dir").string();
  result = runTav({"v", codec.string(), decoded.string()}, options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError, kBanner + kNoOpener);
  EXPECT_TRUE(fs::exists(decoded));

  // Names a shell would act on reach the opener as they are, run from the picture's folder;
  // a leading '-' is not taken for an option.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"it's \"quoted\" pic.bmp", "it's \"quoted\" pic.bmp"},
      {"a;touch shell-ran;.bmp", "a;touch shell-ran;.bmp"},
      {"$(touch shell-ran).bmp", "$(touch shell-ran).bmp"},
      {"line\nbreak.bmp", "line\nbreak.bmp"},
      {"-name.bmp", "./-name.bmp"},
  };
  options.environment["PATH"] = openerPath_;
  // The names are relative, so the program resolves them in the test folder. The pictures appear
  // there, and so would "shell-ran" if a shell had acted on a name.
  options.workingDirectory = dir_.path.string();
  for (const auto& [name, received] : names) {
    SCOPED_TRACE(name);
    fs::remove(record_);
    result = runTav({"v", codec.string(), name}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    const auto handedOver = awaitRecordedArguments();
    ASSERT_TRUE(handedOver.has_value());
    EXPECT_EQ(*handedOver, std::vector<std::string>{received});
    // The "./" is added for the opener alone; the picture is stored under the name as given.
    EXPECT_TRUE(fs::exists(dir_.path / name));
  }
  EXPECT_FALSE(fs::exists(dir_.path / "shell-ran"));
}

}  // namespace
}  // namespace tav
