// SPDX-License-Identifier: Apache-2.0
// ASCII PNM (P2, P3): read as the binary forms are, samples scaled from their maximum, and held
// to the same checks before anything is allocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/image_load.h"
#include "imageio/test_picture.h"
#include "picture_files.h"

namespace tav {
namespace {

using testing::Bytes;

// Feeds PNM pictures written as decimal text to loadImageFromMemory and checks the pixels or the
// exact error that comes back. The text helper turns a string into file bytes, and asciiSamples
// writes a generated picture's samples so the same picture can also be loaded in binary form and
// compared. Tables of small literal files then cover scaling and refusals, ending with a string
// that merely begins like a PNM.
Bytes text(const std::string& s) {
  Bytes bytes;
  testing::appendText(bytes, s);
  return bytes;
}

// The picture's samples as decimal text, `perLine` to a line.
std::string asciiSamples(const Image& image, bool grey, int perLine) {
  std::string out;
  int onLine = 0;
  for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
    // Grey output takes the first channel of a pixel and skips the rest, so P2 carries one number
    // where P3 carries three.
    for (int c = 0; c < (grey ? 1 : 3); ++c) {
      out += std::to_string(image.pixels[i * image.channels + c]);
      // The count runs on across pixels and rows, so line breaks need not match either. With 17 to
      // a line, P3 triples are split and 23-sample grey rows wrap mid-line.
      out += ++onLine % perLine == 0 ? "\n" : " ";
    }
  }
  return out;
}

TEST(AsciiPixmap, ReadsAsTheBinaryFormsDo) {
  const Image picture = makeTestPicture(23, 17, false, 3);
  for (const bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "P2" : "P3");
    std::string file = grey ? "P2" : "P3";
    file += "\n# a comment\n23 17\n255\n";
    file += asciiSamples(picture, grey, 17);
    const Bytes ascii = text(file);
    const Result<LoadedImage> fromAscii = loadImageFromMemory(ascii);
    ASSERT_TRUE(fromAscii) << fromAscii.error().message;
    const Result<LoadedImage> fromBinary =
        loadImageFromMemory(testing::pnmFile(picture, grey, false));
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(fromAscii->image.width, 23);
    EXPECT_EQ(fromAscii->image.height, 17);
    // Grey files must also come back with three channels.
    EXPECT_EQ(fromAscii->image.channels, 3);
    EXPECT_FALSE(fromAscii->alpha);
    EXPECT_EQ(fromAscii->image.pixels, fromBinary->image.pixels);
  }
}

TEST(AsciiPixmap, SamplesAreScaledFromTheirMaximum) {
  struct Case {
    std::string file;
    Bytes pixels;
  };
  // Scaling is sample * 255 / maximum, rounded to nearest: 7 of 15 gives exactly 119, while 32768
  // of 65535 gives 127.502 and so 128, where truncation would give 127.
  const std::vector<Case> cases = {
      {"P2 3 1 15 0 7 15", {0, 0, 0, 119, 119, 119, 255, 255, 255}},
      {"P3 1 1 65535\n65535 32768 257", {255, 128, 1}},
      {"P2\n2 1\n# the maximum\n1\n1 0\n", {255, 255, 255, 0, 0, 0}},
      {"P3 1 2 255 1 2 3 # a comment in the samples\n 4 5 6", {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result<LoadedImage> loaded = loadImageFromMemory(text(c.file));
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->image.pixels, c.pixels);
  }
}

TEST(AsciiPixmap, DamageIsRefusedWithOneLine) {
  const std::string loader = "Errore nel caricamento immagine: ";
  struct Case {
    std::string file;
    std::string message;
  };
  // Sample numbers in the messages count from 1, and a 2x1 P3 picture needs 2 * 1 * 3 = 6 samples.
  // The 1000x1000 case is refused on its file size, before the missing samples are counted.
  const std::vector<Case> cases = {
      {"P3 2 1 255 1 2 3 4 5\n\n", loader + "PNM file cut short: 5 of 6 samples"},
      {"P2 3 1 255 1 300 2", loader + "PNM sample 2 is 300, above the maximum 255"},
      {"P2 3 1 255 1 2x 3", loader + "PNM sample 2 is not a decimal number"},
      {"P2 3 1 255 1 - 3", loader + "PNM sample 2 is not a decimal number"},
      {"P2 3 1", loader + "PNM header is incomplete"},
      {"P2 3 1 0 0 0 0", loader + "PNM maximum value 0 is not within 1..65535"},
      {"P3 1 1 70000 1 2 3", loader + "PNM maximum value 70000 is not within 1..65535"},
      {"P2 0 5 255 ", loader + "picture of 0x5 is empty"},
      {"P2 100000 100000 255 1", loader +
                                     "picture of 100000x100000 exceeds the limit of 268435456 "
                                     "pixels (1048576 on a side)"},
      {"P3 1000 1000 255 1 2 3", loader + "PNM file of 22 bytes cannot hold a picture of 1000x1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result<LoadedImage> loaded = loadImageFromMemory(text(c.file));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, c.message);
  }
  // Not a PNM at all: left to stb_image, which knows no such format.
  const Result<LoadedImage> prose = loadImageFromMemory(text("P2P is a protocol"));
  // The letter straight after "P2" keeps this from being taken as a PNM header.
  ASSERT_FALSE(prose);
  EXPECT_EQ(prose.error().message, loader + "unknown image type");
}

}  // namespace
}  // namespace tav
