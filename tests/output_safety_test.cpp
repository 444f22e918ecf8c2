// SPDX-License-Identifier: Apache-2.0
// What the program writes, through the real program: formats that cannot hold a picture,
// pipes and "-", replaced files that keep what they were, links, help and version, and the
// lines that say which file and why.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "imageio/image_load.h"
#include "imageio/image_write.h"
#include "imageio/test_picture.h"
#include "process_runner.h"
#include "test_support.h"
#include "thread_count.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

using testing::kBanner;
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.made());
    // Files the program creates get 0644, so that a kept mode shows.
    savedMask_ = umask(022);
  }
  void TearDown() override { umask(savedMask_); }

  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  static test::ProcessResult tav(const std::vector<std::string>& arguments) {
    test::ProcessOptions options;
    options.timeoutSeconds = 120;
    return test::runProcess(TAV_BINARY, arguments, options);
  }
  // A command line as a user types it, pipes and redirections included.
  static test::ProcessResult shell(const std::string& script) {
    test::ProcessOptions options;
    options.timeoutSeconds = 120;
    return test::runProcess("/bin/sh", {"-c", script}, options);
  }
  static std::string quoted(const std::string& text) { return "'" + text + "'"; }

  // A sound codec file of a width x height picture, written as `name`. One thread: the
  // pre-filter's threads only wait on each other over a picture one row high.
  void codecFile(const std::string& name, int width, int height) {
    const testing::ThreadCount oneThread(1);
    Result<std::vector<uint8_t>> encoded = encode(makeTestPicture(width, height, false, 3));
    ASSERT_TRUE(encoded) << encoded.error().message;
    testing::writeBytes(at(name), *encoded);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  testing::TempDir temp_{"tav-outputs"};
  const fs::path dir_ = temp_.path();
  mode_t savedMask_ = 0;
};

// TGA keeps each side in 16 bits and JPEG readers stop at 65500: a picture beyond either is
// refused on the header, before decoding (no progress line), and nothing is written. PNG
// and BMP hold every picture within the codec's limits and read back at their size.
TEST_F(OutputSafety, AFormatThatCannotHoldThePictureIsRefusedBeforeDecoding) {
  struct Size {
    int width, height;
  };
  const std::vector<Size> sizes = {{65500, 2}, {65501, 2}, {65535, 2},  {65536, 2},
                                   {70000, 4}, {2, 70000}, {1048576, 1}};
  for (const Size& size : sizes) {
    const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
    codecFile(dims + ".tav", size.width, size.height);
    for (const std::string format : {"tga", "jpg", "png", "bmp"}) {
      SCOPED_TRACE(dims + " to ." + format);
      const std::string output = at(dims + "." + format);
      const int limit = format == "tga" ? 65535 : format == "jpg" ? 65500 : 1 << 20;
      const bool holds = size.width <= limit && size.height <= limit;
      const test::ProcessResult result = tav({"d", at(dims + ".tav"), output});
      if (!holds) {
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.standardError,
                  kBanner + "Error: the picture of " + dims + " is too large for a " +
                      (format == "tga" ? "TGA" : "JPEG") + " file (at most " +
                      std::to_string(limit) + " pixels on a side)\n");
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_FALSE(fs::exists(output));
        continue;
      }
      EXPECT_EQ(result.exitStatus, 0) << result.standardError;
      Result<LoadedImage> back = loadImage(output);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(back->image.width, size.width);
      EXPECT_EQ(back->image.height, size.height);
      fs::remove(output);
    }
    fs::remove(at(dims + ".tav"));
  }
}

// The output name decides whether there is anything to write: it is checked before the
// codec file is even read, so a wrong name costs nothing and names the real mistake.
TEST_F(OutputSafety, AnUnknownOutputNameIsRefusedBeforeReading) {
  codecFile("good.tav", 300, 200);
  for (const std::string& input : {at("good.tav"), at("missing.tav")}) {
    for (const char* command : {"d", "v"}) {
      SCOPED_TRACE(std::string(command) + " " + input);
      const test::ProcessResult unknown = tav({command, input, at("o.xyz")});
      EXPECT_EQ(unknown.exitStatus, 1);
      EXPECT_EQ(unknown.standardError,
                kBanner + "Errore: estensione del file non supportata da stb_image_write: .xyz\n");
      EXPECT_EQ(unknown.standardOutput, "");
      const test::ProcessResult none = tav({command, input, at("noext")});
      EXPECT_EQ(none.exitStatus, 1);
      EXPECT_EQ(none.standardError,
                kBanner + "Errore: nome file non valido o senza estensione.\n");
      EXPECT_EQ(none.standardOutput, "");
    }
  }
  EXPECT_EQ(names(), std::vector<std::string>{"good.tav"});
}

// `tav c *.png` made the second picture the output and ignored the third. Whatever follows
// the output path is refused now, with status 1 and every file as it was.
TEST_F(OutputSafety, ArgumentsAfterTheOutputPathAreRefused) {
  const Image picture = makeTestPicture(40, 30, false, 1);
  for (const char* name : {"a.png", "b.png", "c.png"})
    ASSERT_TRUE(writeImage(at(name), picture.pixels.data(), 40, 30, 3, false));
  codecFile("x.tav", 40, 30);
  const std::vector<uint8_t> png = testing::readBytes(at("b.png"));
  const std::vector<uint8_t> codec = testing::readBytes(at("x.tav"));
  const std::vector<std::string> before = names();
  const auto refusal = [](const std::string& output, const std::string& extra) {
    return "Error: unexpected argument after the output path " + output + ": " + extra + "\n";
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"c", at("a.png"), at("b.png"), at("c.png")}, refusal(at("b.png"), at("c.png"))},
      {{"c", "-q300", at("a.png"), at("b.png"), "-s"}, refusal(at("b.png"), "-s")},
      {{"d", at("x.tav"), at("b.png"), at("c.png")}, refusal(at("b.png"), at("c.png"))},
      {{"d", "-f", at("x.tav"), at("b.png"), "x"}, refusal(at("b.png"), "x")},
      {{"v", at("x.tav"), at("b.png"), at("c.png")}, refusal(at("b.png"), at("c.png"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const test::ProcessResult result = tav(c.arguments);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, kBanner + c.error);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(testing::readBytes(at("b.png")), png);
    EXPECT_EQ(testing::readBytes(at("c.png")), png);
    EXPECT_EQ(testing::readBytes(at("x.tav")), codec);
    EXPECT_EQ(names(), before);
  }
}

// "-" is standard input and standard output for `c` and `d`, /dev/stdout too. Whenever the
// data goes to standard output, the progress and completion lines go to standard error, byte
// for byte as they are on standard output otherwise, so the data arrives whole.
TEST_F(OutputSafety, PipesCarryTheDataAndTheLinesGoToStandardError) {
  const Image picture = makeTestPicture(90, 60, true, 4);
  ASSERT_TRUE(writeImage(at("in.png"), picture.pixels.data(), 90, 60, 4, true));
  const std::string tav = quoted(TAV_BINARY);
  const std::string in = quoted(at("in.png"));

  // The files and console lines of ordinary runs, to compare with.
  const test::ProcessResult compressed = this->tav({"c", "-y2", at("in.png"), at("file.tav")});
  ASSERT_EQ(compressed.exitStatus, 0);
  const std::vector<uint8_t> codec = testing::readBytes(at("file.tav"));
  const test::ProcessResult toPng = this->tav({"d", at("file.tav"), at("file.png")});
  const test::ProcessResult toBmp = this->tav({"d", at("file.tav"), at("file.bmp")});
  ASSERT_EQ(toPng.exitStatus, 0);
  ASSERT_EQ(toBmp.exitStatus, 0);
  const auto relabelled = [&](const test::ProcessResult& run, const std::string& name) {
    std::string lines = run.standardOutput;
    const std::string path = at("file.png");
    if (const size_t where = lines.find(path); where != std::string::npos)
      lines.replace(where, path.size(), name);
    return lines;
  };

  struct Case {
    std::string script;
    std::string result;                // the file the data ends up in
    std::vector<uint8_t> expected;     // its bytes
    std::string standardError;         // after the banner
    std::string standardOutput = "";   // of the whole command line
  };
  const std::string piped = quoted(at("piped"));
  const std::vector<Case> cases = {
      {tav + " c -y2 " + in + " - | cat > " + piped, "piped", codec, compressed.standardOutput},
      {tav + " c -y2 " + in + " /dev/stdout | cat > " + piped, "piped", codec,
       compressed.standardOutput},
      {tav + " c -y2 - - < " + in + " > " + piped, "piped", codec, compressed.standardOutput},
      // Standard output reached by another name, or the very file it was redirected to.
      {tav + " c -y2 " + in + " /dev/fd/1 | cat > " + piped, "piped", codec,
       compressed.standardOutput},
      {tav + " c -y2 " + in + " " + piped + " > " + piped, "piped", codec,
       compressed.standardOutput},
      // Only the input is a pipe: the lines stay on standard output.
      {"cat " + in + " | " + tav + " c -y2 - " + piped, "piped", codec, "",
       compressed.standardOutput},
      {tav + " d " + quoted(at("file.tav")) + " - | cat > " + piped, "piped",
       testing::readBytes(at("file.png")), relabelled(toPng, "-")},
      {tav + " d " + quoted(at("file.tav")) + " /dev/stdout | cat > " + piped, "piped",
       testing::readBytes(at("file.png")), relabelled(toPng, "/dev/stdout")},
      {tav + " d " + quoted(at("file.tav")) + " -.BMP | cat > " + piped, "piped",
       testing::readBytes(at("file.bmp")), toBmp.standardOutput},
      {"cat " + quoted(at("file.tav")) + " | " + tav + " d - " + quoted(at("piped.bmp")),
       "piped.bmp", testing::readBytes(at("file.bmp")), "", toBmp.standardOutput},
      {"cat " + quoted(at("file.tav")) + " | " + tav + " d - -.png | cat > " + piped, "piped",
       testing::readBytes(at("file.png")), relabelled(toPng, "-.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const test::ProcessResult result = shell(c.script);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, kBanner + c.standardError);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_EQ(testing::readBytes(at(c.result)), c.expected);
    fs::remove(at(c.result));
  }
}

// Standard input is held to the limit of input files: a larger one is refused unread.
TEST_F(OutputSafety, StandardInputBeyondTheInputLimitIsRefused) {
  { std::ofstream sparse(at("sparse")); }
  fs::resize_file(at("sparse"), uintmax_t{1} << 31);  // sparse: no disk used
  const test::ProcessResult picture =
      shell(quoted(TAV_BINARY) + " c - " + quoted(at("out.tav")) + " < " + quoted(at("sparse")));
  EXPECT_EQ(picture.exitStatus, 1);
  EXPECT_EQ(picture.standardError,
            kBanner +
                "Errore nel caricamento immagine: file of 2147483648 bytes is too large to "
                "decode\nError opening input Image file supported\n");
  const test::ProcessResult codec =
      shell(quoted(TAV_BINARY) + " d - " + quoted(at("out.bmp")) + " < " + quoted(at("sparse")));
  EXPECT_EQ(codec.exitStatus, 1);
  EXPECT_EQ(codec.standardError,
            kBanner +
                "Error: cannot read standard input: more than 2147483647 bytes\n"
                "Error opening TAV file \n");
  EXPECT_EQ(names(), std::vector<std::string>{"sparse"});
}

// A replaced file keeps its permission bits and owner, a symbolic link keeps being a link
// (also one whose file does not exist yet), a loop of links is refused, and a hard link
// keeps the old file: the new one is a file of its own, as with every atomic replace.
TEST_F(OutputSafety, AReplacedFileKeepsWhatItWas) {
  const Image picture = makeTestPicture(40, 30, false, 6);
  ASSERT_TRUE(writeImage(at("in.png"), picture.pixels.data(), 40, 30, 3, false));
  ASSERT_EQ(tav({"c", at("in.png"), at("ref.tav")}).exitStatus, 0);
  ASSERT_EQ(tav({"d", at("ref.tav"), at("ref.bmp")}).exitStatus, 0);
  ASSERT_EQ(tav({"d", at("ref.tav"), at("ref.png")}).exitStatus, 0);
  fs::create_directory(dir_ / "sub");

  for (const std::string extension : {".tav", ".bmp", ".png"}) {
    SCOPED_TRACE(extension);
    const std::vector<uint8_t> expected = testing::readBytes(at("ref" + extension));
    const auto run = [&](const std::string& output) {
      return extension == ".tav" ? tav({"c", at("in.png"), output})
                                 : tav({"d", at("ref.tav"), output});
    };
    // Mode.
    const std::string privateFile = at("private" + extension);
    testing::writeBytes(privateFile, kOld);
    ASSERT_EQ(chmod(privateFile.c_str(), 0600), 0);
    EXPECT_EQ(run(privateFile).exitStatus, 0);
    struct stat info {};
    ASSERT_EQ(stat(privateFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(testing::readBytes(privateFile), expected);
    // Owner, where we may set it.
    if (geteuid() == 0) {
      const std::string owned = at("owned" + extension);
      testing::writeBytes(owned, kOld);
      ASSERT_EQ(chown(owned.c_str(), 4321, 4322), 0);
      ASSERT_EQ(chmod(owned.c_str(), 0640), 0);
      EXPECT_EQ(run(owned).exitStatus, 0);
      ASSERT_EQ(stat(owned.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 4321u);
      EXPECT_EQ(info.st_gid, 4322u);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
      EXPECT_EQ(testing::readBytes(owned), expected);
    }
    // A new file gets the mode of any new file.
    const std::string fresh = at("fresh" + extension);
    EXPECT_EQ(run(fresh).exitStatus, 0);
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // A link to a file, and links whose file does not exist yet (relative to the link's
    // folder, and a chain of two).
    const struct {
      std::string link, chain, target;
    } links[] = {
        {"to-file", "", "private"},
        {"dangling", "", "sub/made"},
        {"chain", "chain-end", "sub/made-by-chain"},
    };
    for (const auto& l : links) {
      SCOPED_TRACE(l.link);
      const std::string link = at(l.link + extension);
      const std::string first = l.chain.empty() ? l.target + extension : l.chain + extension;
      fs::create_symlink(first, link);
      if (!l.chain.empty()) fs::create_symlink(l.target + extension, dir_ / first);
      if (l.target != "private") {
        ASSERT_FALSE(fs::exists(at(l.target + extension)));
      }
      EXPECT_EQ(run(link).exitStatus, 0);
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), first);
      EXPECT_EQ(testing::readBytes(at(l.target + extension)), expected);
    }
    // A loop of links.
    const std::string loop = at("loop" + extension);
    fs::create_symlink("loop-back" + extension, loop);
    fs::create_symlink("loop" + extension, dir_ / ("loop-back" + extension));
    const test::ProcessResult looped = run(loop);
    EXPECT_EQ(looped.exitStatus, 1);
    const std::string reason = "Error: cannot write " + loop + ": Too many levels of symbolic links\n";
    const std::string fixed = extension == ".tav"   ? "Error creating TAV output file\n"
                              : extension == ".bmp" ? "Errore: Impossibile aprire il file per la "
                                                      "scrittura: " + loop + "\n"
                                                    : "Errore durante il salvataggio del file: " +
                                                          loop + "\n";
    EXPECT_EQ(looped.standardError, kBanner + reason + fixed);
    EXPECT_TRUE(fs::is_symlink(loop));
    // A hard link keeps the old file.
    const std::string hard = at("hard" + extension);
    testing::writeBytes(hard, kOld);
    ASSERT_EQ(link(hard.c_str(), at("hard-too" + extension).c_str()), 0);
    EXPECT_EQ(run(hard).exitStatus, 0);
    EXPECT_EQ(testing::readBytes(hard), expected);
    EXPECT_EQ(testing::readBytes(at("hard-too" + extension)), kOld);
  }
  for (const std::string& name : names()) EXPECT_EQ(name.find(".tav-"), std::string::npos) << name;
}

// The codec file that cannot be opened and the output that cannot be written are named with
// the system's reason on a line before the fixed lines that scripts know.
TEST_F(OutputSafety, FailuresNameTheFileAndTheReason) {
  const Image picture = makeTestPicture(20, 10, false, 2);
  ASSERT_TRUE(writeImage(at("in.png"), picture.pixels.data(), 20, 10, 3, false));
  codecFile("good.tav", 20, 10);
  fs::create_directory(dir_ / "folder.tav");
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  std::vector<Case> cases = {
      {{"d", at("missing.tav"), at("o.bmp")},
       "Error: cannot open " + at("missing.tav") +
           ": No such file or directory\nError opening TAV file \n"},
      {{"v", at("missing.tav"), at("o.bmp")},
       "Error: cannot open " + at("missing.tav") +
           ": No such file or directory\nError opening TAV file \n"},
      {{"d", at("folder.tav"), at("o.bmp")},
       "Error: cannot read " + at("folder.tav") + ": Is a directory\nError opening TAV file \n"},
      {{"c", at("in.png"), at("folder.tav")},
       "Error: cannot write " + at("folder.tav") +
           ": Is a directory\nError creating TAV output file\n"},
      {{"c", at("in.png"), at("none/o.tav")},
       "Error: cannot write " + at("none/o.tav") +
           ": No such file or directory\nError creating TAV output file\n"},
      {{"c", at("in.png"), at("in.png/o.tav")},
       "Error: cannot write " + at("in.png/o.tav") +
           ": Not a directory\nError creating TAV output file\n"},
  };
  if (geteuid() != 0) {
    testing::writeBytes(at("locked.tav"), testing::readBytes(at("good.tav")));
    chmod(at("locked.tav").c_str(), 0);
    cases.push_back({{"d", at("locked.tav"), at("o.bmp")},
                     "Error: cannot open " + at("locked.tav") +
                         ": Permission denied\nError opening TAV file \n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const test::ProcessResult result = tav(c.arguments);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, kBanner + c.error);
    EXPECT_FALSE(fs::exists(at("o.bmp")));
  }
}

// Asked for, the help text (byte for byte the one of a short command line) goes to standard
// output with status 0, and so does the version of the banner.
TEST_F(OutputSafety, HelpAndVersionWhenAskedFor) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const test::ProcessResult result = tav({option});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, helpText(TAV_BINARY));
    EXPECT_EQ(result.standardError, kBanner);
  }
  const test::ProcessResult version = tav({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.standardOutput, std::string("tav ") + TAV_VERSION_STRING + "\n");
  EXPECT_EQ(version.standardError, kBanner);
  // Too few arguments still get the help text on standard error, with status 1.
  const test::ProcessResult few = tav({"c"});
  EXPECT_EQ(few.exitStatus, 1);
  EXPECT_EQ(few.standardOutput, "");
  EXPECT_EQ(few.standardError, kBanner + helpText(TAV_BINARY));
}

}  // namespace
}  // namespace tav
