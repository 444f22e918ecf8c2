// SPDX-License-Identifier: Apache-2.0
// tav-info through the real program: text and JSON byte for byte, damaged and missing files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/codec_file.h"
#include "bitstream/range_coder.h"
#include "bitstream/value_coding.h"
#include "format/model_tables.h"
#include "tav/version.h"
#include "imageio/test_picture.h"
#include "picture_files.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, fills it with files encoded on the spot, built by hand
// or cut short, then starts tav-info as a child process and compares exit status, standard output
// and standard error. SetUp must have made the folder before put or encoded can write into it, and
// TearDown deletes it with all its contents. The expected sizes and block counts come from what
// the encoder writes for these pictures, so a change in its output or in the test picture changes
// them too. Exit status 0 means every file was reported, 1 that some file failed, 2 that the
// arguments were refused.
class TavInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string. The length stays the same, which lets the string serve as the finished path
    // afterwards.
    std::string pattern = (fs::temp_directory_path() / "tav-info-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set only once the folder exists: a failed assertion above returns early and leaves dir_
    // empty, so TearDown never gets the unfilled pattern.
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `bytes` as `name` in the test's folder and returns the path.
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    testing::writeBytes(path, bytes);
    return path;
  }
  std::string encoded(const std::string& name, int width, int height, bool alpha,
                      const EncodeOptions& options) {
    Result<std::vector<uint8_t>> file = encode(makeTestPicture(width, height, alpha, 7), options);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. After a failed encode an empty file is written, so the caller still gets a
    // path and the test goes on to fail there as well.
    EXPECT_TRUE(file.isOk());
    return put(name, file.isOk() ? *file : std::vector<uint8_t>{});
  }
  static test::ProcessResult run(const std::vector<std::string>& arguments) {
    return test::runProcess(TAV_INFO_BINARY, arguments);
  }

  fs::path dir_;
};

// An 8x8 4:4:4 file whose three channels are each one keep block: at the start of a file
// the last block size is 64x64, so a keep covers the whole superblock. The encoder never
// writes keeps; a decoder leaves the samples as they were.
std::vector<uint8_t> keepOnlyFile() {
  auto models = std::make_unique<ModelTables>();
  RangeEncoder range;
  // The order matters: start comes before the first symbol, and flush before bytes() is read, so
  // that what the coder still holds reaches the stream.
  range.start();
  // One mode symbol per channel is the entire range stream, as a keep carries no further data
  // here. All three go through the same set of models.
  for (int channel = 0; channel < 3; ++channel) encodeUnary(range, kModeKeep, models->modeRow());
  range.flush();
  RawBitWriter raw;
  // The raw stream holds nothing but this header, padded to a whole byte. Its values return in the
  // expected text of the keep test: quality 300, 4:4:4 and matrix 2.
  writeStreamHeader(raw,
                    StreamHeader{.quality = 300, .alpha = false, .subsampling = 0, .matrix = 2}, 3);
  raw.alignToByte();
  return serializeCodecFile(ImageHeader::make(8, 8, 3), range.bytes(), raw.bytes());
}

TEST_F(TavInfo, DescribesAFileInText) {
  const std::string path = encoded("picture.tav", 100, 70, false, EncodeOptions{});
  const test::ProcessResult result = run({path});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  // The percentages are shares of area, not of the block count. 100x70 needs 2x2 superblocks,
  // which is 256 units of 8x8. For V, 168 blocks of 8x8 make 65.6%, 2 of 16x16 cover 8 units or
  // 3.1%, and 5 of 32x32 cover 80 units or 31.2%; 168 + 2 + 5 gives the 175 blocks. Bits per pixel
  // count the whole file: 1448 * 8 / 7000 = 1.6549.
  EXPECT_EQ(result.standardOutput, path + "\n" + R"(  size            1448 bytes
  picture         100 x 70
  channels        3
  alpha           no
  quality         200
  subsampling     4:4:4
  matrix          0, BT.601 FULL RANGE
  range stream    1337 bytes
  raw stream      49 bytes
  bits per pixel  1.6549
  plane  samples        blocks     8x8   16x16   32x32   64x64  repeats
  V      100x70            175   65.6%    3.1%   31.2%    0.0%    54.7%
  U      100x70            199   73.4%   14.1%   12.5%    0.0%    57.0%
  Y      100x70            217   81.2%   12.5%    6.2%    0.0%    54.3%
)");
}

TEST_F(TavInfo, DescribesAFileInJson) {
  // With alpha and 4:2:0 the report has a fourth plane, and V and U shrink to 20x12 while Y and A
  // keep 40x24.
  const std::string path = encoded("alpha.tav", 40, 24, true,
                                   EncodeOptions{.quality = 500, .subsampling = true, .matrix = 4});
  const test::ProcessResult result = run({"--json", path});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  // Blocks are the coded and repeated ones together, and a size's share covers both. For Y, 20 + 1
  // + 40 = 61 blocks; the 8x8 share is (20 + 40) / 64 = 0.9375, the one 16x16 block takes 4 / 64 =
  // 0.0625, and repeats take 40 / 64 = 0.6250. The divisor is the full superblock, even where the
  // plane fills only part of it.
  EXPECT_EQ(result.standardOutput, R"([
  {
    "file": ")" + path + R"(",
    "size": 1098,
    "width": 40,
    "height": 24,
    "channels": 4,
    "alpha": true,
    "quality": 500,
    "subsampling": "4:2:0",
    "matrix": 4,
    "matrix_name": "BT.2020 LIMITED RANGE",
    "range_stream_bytes": 1000,
    "raw_stream_bytes": 36,
    "bits_per_pixel": 9.1500,
    "planes": [
      {"plane": "V", "width": 20, "height": 12, "superblocks": 1, "blocks": 64,
       "coded": {"8": 16, "16": 0, "32": 0, "64": 0}, "repeated": {"8": 48, "16": 0, "32": 0}, "keep": 0,
       "share": {"8": 1.0000, "16": 0.0000, "32": 0.0000, "64": 0.0000, "repeats": 0.7500, "keep": 0.0000}},
      {"plane": "U", "width": 20, "height": 12, "superblocks": 1, "blocks": 64,
       "coded": {"8": 16, "16": 0, "32": 0, "64": 0}, "repeated": {"8": 48, "16": 0, "32": 0}, "keep": 0,
       "share": {"8": 1.0000, "16": 0.0000, "32": 0.0000, "64": 0.0000, "repeats": 0.7500, "keep": 0.0000}},
      {"plane": "Y", "width": 40, "height": 24, "superblocks": 1, "blocks": 61,
       "coded": {"8": 20, "16": 1, "32": 0, "64": 0}, "repeated": {"8": 40, "16": 0, "32": 0}, "keep": 0,
       "share": {"8": 0.9375, "16": 0.0625, "32": 0.0000, "64": 0.0000, "repeats": 0.6250, "keep": 0.0000}},
      {"plane": "A", "width": 40, "height": 24, "superblocks": 1, "blocks": 58,
       "coded": {"8": 16, "16": 2, "32": 0, "64": 0}, "repeated": {"8": 40, "16": 0, "32": 0}, "keep": 0,
       "share": {"8": 0.8750, "16": 0.1250, "32": 0.0000, "64": 0.0000, "repeats": 0.6250, "keep": 0.0000}}
    ]
  }
]
)");
}

TEST_F(TavInfo, ShowsKeepBlocksWhenAFileHasThem) {
  const std::string path = put("keep.tav", keepOnlyFile());
  const test::ProcessResult result = run({path});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  // A keep counts as a block but not towards any size, so the 64x64 column stays at 0.0% although
  // the keep spans a superblock. The table gains a keep column that the one for the ordinary
  // picture above does not have.
  EXPECT_EQ(result.standardOutput, path + "\n" + R"(  size            72 bytes
  picture         8 x 8
  channels        3
  alpha           no
  quality         300
  subsampling     4:4:4
  matrix          2, BT.709 FULL RANGE
  range stream    7 bytes
  raw stream      3 bytes
  bits per pixel  9.0000
  plane  samples        blocks     8x8   16x16   32x32   64x64  repeats     keep
  V      8x8                 1    0.0%    0.0%    0.0%    0.0%     0.0%   100.0%
  U      8x8                 1    0.0%    0.0%    0.0%    0.0%     0.0%   100.0%
  Y      8x8                 1    0.0%    0.0%    0.0%    0.0%     0.0%   100.0%
)");
}

TEST_F(TavInfo, ReportsEveryReadableFileAndNamesTheOthers) {
  const std::string good = encoded("good.tav", 16, 16, false, EncodeOptions{.quality = 50});
  std::vector<uint8_t> bytes = testing::readBytes(good);
  // The raw stream is what the cut hits: 126 bytes remain, too few for the 4 bytes the file
  // declares for it.
  bytes.resize(bytes.size() - 3);
  const std::string cut = put("cut.tav", bytes);
  const std::string missing = (dir_ / "missing.tav").string();
  // Sound layout and headers, but the range-coded stream is five zero bytes.
  RawBitWriter raw;
  writeStreamHeader(raw, StreamHeader{}, 3);
  raw.alignToByte();
  const std::string noise = put(
      "noise.tav",
      serializeCodecFile(ImageHeader::make(64, 64, 3), std::vector<uint8_t>(5, 0), raw.bytes()));

  // Bad files stand before, between and after the good ones, and the good file is named twice, so
  // stopping at the first failure or dropping a duplicate would show.
  const test::ProcessResult text = run({cut, good, missing, good, noise});
  EXPECT_EQ(text.exitStatus, 1);
  EXPECT_EQ(text.standardError, "tav-info: " + cut +
                                    ": damaged TAV file: raw-bit stream of 4 bytes runs past the "
                                    "end of the file (126 bytes)\n"
                                    "tav-info: " +
                                    missing +
                                    ": No such file or directory\n"
                                    "tav-info: " +
                                    noise +
                                    ": damaged TAV file: a block mode beyond the mode models\n");
  const test::ProcessResult single = run({good});
  // Reports are separated by one empty line, and failed files add neither text nor a separator.
  // That holds for the noise file too, whose damage only comes to light once its block modes are
  // decoded.
  EXPECT_EQ(text.standardOutput, single.standardOutput + "\n" + single.standardOutput);

  // In JSON an unreadable file is an object with its reason, in the order of the names.
  const test::ProcessResult json = run({"--json", missing, good});
  const std::string goodJson = run({"--json", good}).standardOutput;
  EXPECT_EQ(json.exitStatus, 1);
  // substr(2) drops the opening "[\n" of the single-file document, so its object and closing
  // bracket can follow the error object in the same array.
  EXPECT_EQ(json.standardOutput, "[\n  {\n    \"file\": \"" + missing +
                                     "\",\n    \"error\": \"No such file or directory\"\n  },\n" +
                                     goodJson.substr(2));
}

// File names are bytes, not always UTF-8: every JSON document must still parse. Well-formed
// UTF-8 stays as it is; control characters and DEL are escaped; every other byte that is
// not part of well-formed UTF-8 becomes \u00XX, its Latin-1 reading.
TEST_F(TavInfo, JsonNamesParseWhateverTheirBytes) {
  const std::vector<uint8_t> good = testing::readBytes(encoded("good.tav", 8, 8, false, {}));
  struct Case {
    std::string name;
    std::string json;  // the name's JSON string
  };
  const std::vector<Case> cases = {
      {"latin1-\xE9t\xE9", "latin1-\\u00e9t\\u00e9"},
      {"utf8-\xC3\xA9t\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80", "utf8-\xC3\xA9t\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80"},
      {"stray-\x80\xBF", "stray-\\u0080\\u00bf"},
      {"overlong-\xC0\xAF\xE0\x80\xAF", "overlong-\\u00c0\\u00af\\u00e0\\u0080\\u00af"},
      {"surrogate-\xED\xA0\x80", "surrogate-\\u00ed\\u00a0\\u0080"},
      {"beyond-\xF4\x90\x80\x80", "beyond-\\u00f4\\u0090\\u0080\\u0080"},
      {"cut-\xE2\x82", "cut-\\u00e2\\u0082"},
      {"controls-\x01\t\n\x1B[2J\x7F", "controls-\\u0001\\u0009\\u000a\\u001b[2J\\u007f"},
      {"quote-\"-backslash-\\", "quote-\\\"-backslash-\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string path = put(c.name + ".tav", good);
    const std::string folder = dir_.string() + "/";
    const test::ProcessResult result = run({"--json", path});
    EXPECT_EQ(result.exitStatus, 0);
    // 24 is the fixed text around the name: 19 characters up to the opening quote of the value,
    // and 5 for .tav and the closing quote. The folder is compared as it stands, so the temporary
    // path must itself need no escaping.
    EXPECT_EQ(result.standardOutput.substr(0, 24 + folder.size() + c.json.size()),
              "[\n  {\n    \"file\": \"" + folder + c.json + ".tav\"");
    // An unreadable file's object carries its name the same way.
    const test::ProcessResult missing = run({"--json", path + ".missing"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.standardOutput, "[\n  {\n    \"file\": \"" + folder + c.json +
                                          ".tav.missing\",\n    \"error\": \"No such file or "
                                          "directory\"\n  }\n]\n");
  }
}

TEST_F(TavInfo, CompareNamesWhatCannotBeMeasured) {
  const std::string original =
      put("original.png", testing::pngFile(makeTestPicture(40, 30, false, 7)));
  const std::string fits = encoded("fits.tav", 40, 30, false, {});
  const std::string other = encoded("other.tav", 30, 20, false, {});
  // The mismatched file comes first, so the report on the second shows that the comparison carries
  // on after a failure.
  const test::ProcessResult result = run({"--compare", original, other, fits});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError,
            "tav-info: " + other + ": the TAV file holds a picture of 30x20, the original is 40x30\n");
  // The files that can be measured are still reported.
  EXPECT_TRUE(result.standardOutput.starts_with(fits + "\n  original        " + original +
                                                "\n  size            "))
      << result.standardOutput;
  // Without the original nothing can be measured, so a sound TAV file yields no output either. The
  // reason after the path is the picture loader's own wording, unlike the system message given for
  // a missing TAV file.
  const test::ProcessResult missing = run({"--compare", (dir_ / "missing.png").string(), fits});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.standardOutput, "");
  EXPECT_EQ(missing.standardError, "tav-info: " + (dir_ / "missing.png").string() +
                                       ": Errore nel caricamento immagine: can't fopen\n");
}

TEST_F(TavInfo, RefusesAnUnknownOptionAndNoFiles) {
  const std::string usage =
      "usage: tav-info [--json] FILE...\n"
      "       tav-info [--json] --compare ORIGINAL FILE...\n"
      "Prints the headers, stream sizes and block use of each .tav file, or with --compare\n"
      "its size, bits per pixel, PSNR and SSIM against the original picture.\n";
  // The first element names its type because bare braces alone would give the loop nothing to
  // deduce the list's type from. The last case has an original but no file to compare with it.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--json"}, {"-x", "a.tav"}, {"--compare"},
        {"--compare", "original.png"}}) {
    const test::ProcessResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    // Only the end is checked, as a message about the particular mistake may come before the usage
    // text.
    EXPECT_TRUE(result.standardError.ends_with(usage)) << result.standardError;
  }
  const test::ProcessResult version = run({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.standardOutput, std::string("tav-info ") + TAV_VERSION_STRING + "\n");
  // After "--" a name that looks like an option is a file.
  const test::ProcessResult dashed = run({"--", "-x.tav"});
  EXPECT_EQ(dashed.exitStatus, 1);
  EXPECT_EQ(dashed.standardError, "tav-info: -x.tav: No such file or directory\n");
}

}  // namespace
}  // namespace tav
