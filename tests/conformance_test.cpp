// SPDX-License-Identifier: Apache-2.0
// Files written by an independent implementation of the format: we must decode them to
// their planes and pictures, and write the same bytes from their source pictures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "bitstream/codec_file.h"
#include "decoder/decode_image.h"
#include "encoder/encode_image.h"
#include "imageio/image_load.h"
#include "imageio/image_write.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

using testing::readBytes;
using testing::readManifest;
using testing::readPgm;

// Compares the library and the command-line program with stored vectors, driven by one manifest
// for decoding and one for encoding. The library route checks each file twice, as planes after
// `decodePlanes` and as BMP bytes after `planesToPicture`, so a failure shows which stage went
// wrong. The program route checks only its BMP output, through the same `expectVectorPicture`.
// Decoding allows small, rare differences where the manifest doesn't mark a vector as exact;
// encoding has no such allowance.
const std::string kConformance = TAV_CONFORMANCE_DIR;

// Turns a manifest field such as "-q200 -s -y1" into quality 200, subsampling on and matrix 1.
// Switches that are absent keep the defaults of `EncodeSettings`, other words are skipped, and a
// repeated switch takes its last value.
EncodeSettings settingsFromSwitches(const std::string& switches) {
  EncodeSettings settings;
  std::istringstream words(switches);
  std::string word;
  while (words >> word) {
    if (word.rfind("-q", 0) == 0) settings.quality = std::atoi(word.c_str() + 2);
    if (word == "-s") settings.subsampling = 1;
    if (word.rfind("-y", 0) == 0) settings.matrix = std::atoi(word.c_str() + 2);
  }
  return settings;
}

// Counts samples that differ, and fails on any difference above `tolerance`.
size_t countDifferences(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                        int tolerance, const std::string& what) {
  // ASSERT can't be used in a function that returns a value, so a size mismatch is recorded here
  // and the loop stays within the shorter buffer.
  EXPECT_EQ(got.size(), want.size()) << what;
  size_t differ = 0;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    const int d = std::abs(int{got[i]} - int{want[i]});
    if (d == 0) continue;
    ++differ;
    EXPECT_LE(d, tolerance) << what << " at sample " << i;
    // Stops after one failure instead of reporting thousands; the count returned then covers only
    // the samples up to that point.
    if (d > tolerance) break;
  }
  return differ;
}

// A decoded vector's BMP file against the one that comes with it.
void expectVectorPicture(const std::vector<uint8_t>& bmp, const std::string& base, bool exact,
                         bool filtered) {
  const std::vector<uint8_t> want = readBytes(base + (filtered ? ".f.bmp" : ".bmp"));
  if (exact) {
    EXPECT_EQ(bmp, want) << (filtered ? "filtered picture" : "picture");
  } else {
    // The colour conversion can widen a difference of one by a level or two.
    const size_t differ = countDifferences(bmp, want, 4, base + " picture");
    // At most one byte in 100 of the whole BMP file may differ: 300 in a file of 30,000 bytes.
    EXPECT_LE(differ * 100, want.size()) << base;
  }
}

TEST(Conformance, DecodesEveryVector) {
  const auto rows = readManifest(kConformance + "/decode/manifest.tsv");
  // Without this an absent or empty manifest would make the loop run zero times and the test pass.
  ASSERT_FALSE(rows.empty()) << "no conformance vectors at " << kConformance;
  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 6u);
    const std::string name = row[0];
    const bool exact = row[5] == "yes";
    const std::string base = kConformance + "/decode/" + name;
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = readBytes(base + ".tav");
    Result<CodecFileView> view = parseCodecFile(file);
    ASSERT_TRUE(view) << view.error().message;
    Result<DecodedPlanes> planes = decodePlanes(*view);
    ASSERT_TRUE(planes) << planes.error().message;

    // Indexed by plane number, so the order must match that of `DecodedPlanes`; a three-channel
    // file stops before "A".
    const char* planeNames[] = {"V", "U", "Y", "A"};
    for (int p = 0; p < planes->channels; ++p) {
      const testing::Pgm want = readPgm(base + "." + planeNames[p] + ".pgm");
      const std::vector<uint8_t> got = planes->plane(p);
      // Inexact vectors may be off by one level in at most one sample per 1000, so a plane with
      // fewer than 1000 samples must match exactly.
      const size_t differ = countDifferences(got, want.samples, exact ? 0 : 1,
                                             name + " plane " + planeNames[p]);
      // Only the free networks of the larger inverse transforms may differ, and rarely.
      EXPECT_LE(differ * 1000, want.samples.size()) << name << " plane " << planeNames[p];
    }

    for (bool filtered : {false, true}) {
      const Image image = planesToPicture(*planes, filtered);
      expectVectorPicture(encodeBmp(image.pixels.data(), image.width, image.height,
                                    image.channels, planes->header.alpha),
                          base, exact, filtered);
    }
  }
}

// The program writes its BMP files row by row from the planes, not from a whole picture.
TEST(Conformance, TheProgramDecodesEveryVector) {
  const auto rows = readManifest(kConformance + "/decode/manifest.tsv");
  ASSERT_FALSE(rows.empty()) << "no conformance vectors at " << kConformance;
  // The process id keeps test processes running side by side from writing to the same file.
  const std::filesystem::path output = std::filesystem::path(::testing::TempDir()) /
                                       ("tav-conformance-" + std::to_string(::getpid()) + ".bmp");
  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 6u);
    const std::string base = kConformance + "/decode/" + row[0];
    SCOPED_TRACE(row[0]);
    for (bool filtered : {false, true}) {
      std::vector<std::string> arguments = {"d", base + ".tav", output.string()};
      // The switch goes between the command and the file names: d -f input output.
      if (filtered) arguments.insert(arguments.begin() + 1, "-f");
      const test::ProcessResult result = test::runProcess(TAV_BINARY, arguments, {});
      // Must come before the comparison: the output name is reused, so after a failed run the
      // previous picture could still be there and be compared.
      ASSERT_EQ(result.exitStatus, 0) << result.standardError;
      expectVectorPicture(readBytes(output.string()), base, row[5] == "yes", filtered);
    }
  }
  std::filesystem::remove(output);
}

TEST(Conformance, EncodesEveryVectorByteForByte) {
  const auto rows = readManifest(kConformance + "/encode/manifest.tsv");
  ASSERT_FALSE(rows.empty()) << "no conformance vectors at " << kConformance;
  for (const auto& row : rows) {
    // Field 4 holds the switches, so encode rows need five fields where decode rows need six.
    ASSERT_GE(row.size(), 5u);
    const std::string name = row[0];
    SCOPED_TRACE(name + " " + row[4]);
    const std::string base = kConformance + "/encode/" + name;
    Result<LoadedImage> loaded = loadImage(base + ".png");
    ASSERT_TRUE(loaded) << loaded.error().message;
    Result<EncodedPicture> encoded = encodePicture(loaded->image, settingsFromSwitches(row[4]));
    ASSERT_TRUE(encoded) << encoded.error().message;
    const std::vector<uint8_t> want = readBytes(base + ".tav");
    EXPECT_EQ(encoded->file.size(), want.size());
    // Comparing inside EXPECT_TRUE keeps the failure message short, where EXPECT_EQ would print
    // file contents; the size check above already reports both lengths.
    EXPECT_TRUE(encoded->file == want) << "bytes differ";
  }
}

}  // namespace
}  // namespace tav
