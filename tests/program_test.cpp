// SPDX-License-Identifier: Apache-2.0
// End to end through the real program: pictures in, codec files out and back, with the
// console lines byte for byte and clean failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "color/color_convert.h"
#include "decoder/decode_image.h"
#include "encoder/encode_image.h"
#include "imageio/image_load.h"
#include "imageio/image_write.h"
#include "imageio/test_picture.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

using testing::kBanner;

// Runs the built program as a child process and checks its exit status, both output streams and
// the files it leaves; the round trip also compares those files with what the library makes in
// memory from the same picture. Each test works in a folder of its own, which SetUp makes afresh
// and TearDown removes. path() names a file in that folder, tav() runs the program, and
// strayFiles() then shows whether anything unexpected stayed behind. Console text is compared with
// its exact spacing, so sourceLine() builds the source line, whose wording differs between
// compressing and decompressing.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the test name keeps
    // tests within one process apart.
    dir_ = fs::temp_directory_path() /
           ("tav-program-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids get reused, so a folder from a run that was killed could still be here; its
    // files would show up as strays. Removing a path that does not exist is not an error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  test::ProcessResult tav(const std::vector<std::string>& arguments) {
    test::ProcessOptions options;
    // A child that hangs is killed after a minute. Its exitStatus then stays -1, so a check for 0
    // or 1 fails instead of the test waiting forever.
    options.timeoutSeconds = 60;
    return test::runProcess(TAV_BINARY, arguments, options);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Files in the working folder other than the ones named (temporaries would show here).
  std::vector<std::string> strayFiles(const std::vector<std::string>& expected) const {
    std::vector<std::string> stray;
    // The iteration does not descend, but it does list folders, so a folder the program created by
    // mistake counts as a stray too.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        stray.push_back(name);
    }
    return stray;
  }

  fs::path dir_;
};

// Both words start with S, so the second letter decides: "Src" gives the compressor's line and
// anything else the decompressor's. For 5x3 with 4 channels and subsampling that is "Src Image 5x3
// 4 channelsYUV420 " against "Source image 5x3, 4 channels YUV420 ". The missing blank before
// YUV420 and the blank before the newline are part of the expected text.
std::string sourceLine(const char* word, int w, int h, int channels, bool subsampled) {
  char line[128];
  if (word[0] == 'S' && word[1] == 'r')
    std::snprintf(line, sizeof line,
                  subsampled ? "Src Image %dx%d %d channelsYUV420 \n"
                             : "Src Image %dx%d %d channels YUV444 \n",
                  w, h, channels);
  else
    std::snprintf(line, sizeof line,
                  subsampled ? "Source image %dx%d, %d channels YUV420 \n"
                             : "Source image %dx%d, %d channels YUV444 \n",
                  w, h, channels);
  return line;
}

TEST_F(Program, CompressesAndDecompressesWithTheDocumentedLines) {
  struct Case {
    int width, height;
    bool alpha;
    int subsampling, matrix, quality;
  };
  // The matrix numbers 0 to 4 all occur, with and without alpha and subsampling. 5x3, 17x17 and
  // 129x65 combine subsampling with odd sides, where the last column and row have no partner to be
  // halved with.
  const Case cases[] = {{1, 1, false, 0, 0, 200},  {5, 3, true, 1, 1, 200},
                        {17, 17, false, 1, 2, 50}, {63, 65, true, 0, 3, 700},
                        {70, 10, false, 1, 4, 200}, {129, 65, true, 1, 0, 1000},
                        {640, 480, false, 0, 2, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " alpha " << c.alpha
                                      << " s" << c.subsampling << " y" << c.matrix);
    const Image picture = makeTestPicture(c.width, c.height, c.alpha, 3);
    const std::string input = path("in.png");
    ASSERT_TRUE(writeImage(input, picture.pixels.data(), c.width, c.height, picture.channels,
                           c.alpha));
    std::vector<std::string> args = {"c", "-q" + std::to_string(c.quality),
                                     "-y" + std::to_string(c.matrix)};
    if (c.subsampling) args.push_back("-s");
    args.insert(args.end(), {input, path("out.tav")});
    const test::ProcessResult compressed = tav(args);
    const int channels = c.alpha ? 4 : 3;
    const std::string yuvMode = std::string("YUV mode: ") + YuvMatrixNames[c.matrix] + "\n";
    EXPECT_EQ(compressed.exitStatus, 0) << compressed.standardError;
    EXPECT_EQ(compressed.standardError, kBanner);
    // The alpha channel shows only in the channel count here; the decompressor's output below has
    // a phrase of its own for it.
    EXPECT_EQ(compressed.standardOutput,
              yuvMode + sourceLine("Src", c.width, c.height, channels, c.subsampling) +
                  "Compression completed successfully\n");

    // The file is exactly what the library writes, and decodes to its write-back.
    Result<LoadedImage> loaded = loadImage(input);
    // The expected file is encoded from the PNG as loaded back, not from `picture`, so that
    // library and program start from pixels that went through the same file.
    ASSERT_TRUE(loaded);
    Result<EncodedPicture> expected =
        encodePicture(loaded->image, EncodeSettings{c.quality, c.subsampling, c.matrix});
    ASSERT_TRUE(expected);
    EXPECT_TRUE(testing::readBytes(path("out.tav")) == expected->file);

    const test::ProcessResult decompressed = tav({"d", path("out.tav"), path("out.bmp")});
    EXPECT_EQ(decompressed.exitStatus, 0) << decompressed.standardError;
    EXPECT_EQ(decompressed.standardError, kBanner);
    char destination[96];
    std::snprintf(destination, sizeof destination, "Destination image %dx%d %d channels \n",
                  c.width, c.height, channels);
    // The alpha phrase ends without a newline, so "YUV mode:" follows it on the same line. The
    // std::string around the phrase is needed because two plain character pointers cannot be
    // added.
    EXPECT_EQ(decompressed.standardOutput,
              destination + std::string(c.alpha ? "Alpha channel active-transparency." : "") +
                  yuvMode + sourceLine("Source", c.width, c.height, channels, c.subsampling) +
                  "Decompression completed successfully!\n");
    // The encoder's write-back, in the decoder's shape.
    const Reconstruction& written = expected->reconstruction;
    DecodedPlanes planes;
    planes.width = written.width;
    planes.height = written.height;
    planes.channels = written.channels;
    planes.header = written.header;
    // The reconstruction numbers its planes V, U, Y, alpha. Plane 0 is therefore not luma, and
    // mixing up the indices would change the colours of the expected BMP.
    planes.v = written.plane(0);
    planes.u = written.plane(1);
    planes.y = written.plane(2);
    planes.alpha = written.plane(3);
    const Image reconstructed = planesToPicture(std::move(planes), false);
    // The expected BMP is built in memory and compared as a whole, so its header and row layout
    // are checked along with the pixels.
    EXPECT_TRUE(testing::readBytes(path("out.bmp")) ==
                encodeBmp(reconstructed.pixels.data(), c.width, c.height, channels, c.alpha));
    EXPECT_TRUE(strayFiles({"in.png", "out.tav", "out.bmp"}).empty());
    // The cases share their file names. With the BMP gone, the next decode has to create the file,
    // not replace an older one.
    fs::remove(path("out.bmp"));
  }
}

// The extensions come in lower, upper and mixed case, while the console line must name the format
// in capitals. Only the size of the picture read back is compared, because JPEG does not keep the
// exact samples.
TEST_F(Program, DecodesToEveryOutputFormat) {
  const Image picture = makeTestPicture(33, 20, true, 4);
  ASSERT_TRUE(writeImage(path("in.png"), picture.pixels.data(), 33, 20, 4, true));
  ASSERT_EQ(tav({"c", path("in.png"), path("in.tav")}).exitStatus, 0);
  // The compress run above passes no switches, so this text also pins the defaults: the BT.601
  // full range matrix and no subsampling.
  const std::string header =
      "Destination image 33x20 4 channels \nAlpha channel active-transparency.YUV mode: "
      "BT.601 FULL RANGE\nSource image 33x20, 4 channels YUV444 \n";
  struct Case {
    const char* name;
    const char* kind;
  };
  for (const Case c : {Case{"out.png", "PNG"}, Case{"OUT.JPEG", "JPEG"}, Case{"out.Tga", "TGA"}}) {
    const std::string target = path(c.name);
    const test::ProcessResult result = tav({"d", "-f", path("in.tav"), target});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, header + "Salvando come " + c.kind +
                                         " con stb_image_write: " + target +
                                         "\nSalvataggio completato.\nDecompression completed "
                                         "successfully!\n");
    Result<LoadedImage> back = loadImage(target);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->image.width, 33);
    EXPECT_EQ(back->image.height, 20);
  }
}

TEST_F(Program, FailuresSayWhyAndLeaveNothingBehind) {
  const Image picture = makeTestPicture(24, 16, false, 5);
  ASSERT_TRUE(writeImage(path("in.png"), picture.pixels.data(), 24, 16, 3, false));
  ASSERT_EQ(tav({"c", path("in.png"), path("good.tav")}).exitStatus, 0);
  // Stands for a file that was there before the run; a failed run must leave these three bytes as
  // they are.
  testing::writeBytes(path("keep.bmp"), {'o', 'l', 'd'});
  testing::writeBytes(path("not-a-picture.txt"), std::vector<uint8_t>(100, 'x'));
  const std::vector<uint8_t> good = testing::readBytes(path("good.tav"));
  testing::writeBytes(path("short.tav"), std::vector<uint8_t>(good.begin(), good.end() - 3));
  std::vector<uint8_t> huge = good;
  // 65535 * 65535 is 4294836225 pixels, more than a signed 32-bit count can hold, while the file
  // itself is no longer than good.tav.
  huge[18] = huge[19] = huge[22] = huge[23] = 0xFF;  // 65535 x 65535 pixels
  testing::writeBytes(path("huge.tav"), huge);
  std::vector<uint8_t> grey = good;
  grey[28] = 8;
  testing::writeBytes(path("grey.tav"), grey);

  struct Case {
    std::vector<std::string> args;
    std::string standardError;  // after the banner; empty: any single line
    std::string target;         // must be unchanged or absent afterwards
  };
  // The two cases that write into no-such-dir have no target to look at. Had the program created
  // that folder, strayFiles() at the end would report it.
  const Case cases[] = {
      {{"c", path("missing.png"), path("keep.bmp")},
       "Errore nel caricamento immagine: can't fopen\nError opening input Image file supported\n",
       "keep.bmp"},
      {{"c", path("not-a-picture.txt"), path("x.tav")},
       "Errore nel caricamento immagine: unknown image type\nError opening input Image file "
       "supported\n",
       "x.tav"},
      {{"c", path("in.png"), path("no-such-dir/x.tav")},
       "Error: cannot write " + path("no-such-dir/x.tav") +
           ": No such file or directory\nError creating TAV output file\n",
       ""},
      {{"d", path("missing.tav"), path("keep.bmp")},
       "Error: cannot open " + path("missing.tav") +
           ": No such file or directory\nError opening TAV file \n",
       "keep.bmp"},
      {{"d", path("short.tav"), path("keep.bmp")}, "", "keep.bmp"},
      {{"d", path("huge.tav"), path("keep.bmp")}, "", "keep.bmp"},
      {{"d", path("grey.tav"), path("keep.bmp")}, "", "keep.bmp"},
      {{"d", path("good.tav"), path("keep")},
       "Errore: nome file non valido o senza estensione.\n", "keep"},
      {{"d", path("good.tav"), path("no-such-dir/x.bmp")},
       "Error: cannot write " + path("no-such-dir/x.bmp") +
           ": No such file or directory\nErrore: Impossibile aprire il file per la scrittura: " +
           path("no-such-dir/x.bmp") + "\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const test::ProcessResult result = tav(c.args);
    EXPECT_EQ(result.exitStatus, 1);
    // rfind with position 0 matches only at the start, so this is a prefix test. It has to be
    // fatal, since substr below throws when the text is shorter than the banner.
    ASSERT_EQ(result.standardError.rfind(kBanner, 0), 0u);
    const std::string message = result.standardError.substr(kBanner.size());
    if (c.standardError.empty()) {
      // The wording is left open for the damaged files, but the message must be one complete line:
      // a single newline, at the very end.
      EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
      EXPECT_EQ(message.back(), '\n');
    } else {
      EXPECT_EQ(message, c.standardError);
    }
    // Only the success line is ruled out, so a run may print other lines before it fails.
    EXPECT_EQ(result.standardOutput.find("completed successfully"), std::string::npos);
    if (c.target == "keep.bmp") {
      EXPECT_EQ(testing::readBytes(path("keep.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    } else if (!c.target.empty()) {
      EXPECT_FALSE(fs::exists(path(c.target)));
    }
  }
  // Checked once after the nine cases, so a temporary file left by any of them is caught. Names on
  // the list need not exist to pass.
  EXPECT_TRUE(strayFiles({"in.png", "good.tav", "keep.bmp", "not-a-picture.txt", "short.tav",
                          "huge.tav", "grey.tav"})
                  .empty());
}

}  // namespace
}  // namespace tav
