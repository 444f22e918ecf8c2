// SPDX-License-Identifier: Apache-2.0
// Every exit status and error line of the program, one case each, as the README's table of
// them lists: the arguments, the status, and standard error after the banner byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "bitstream/codec_file.h"
#include "bitstream/value_coding.h"
#include "encoder/plane_encoder.h"
#include "imageio/image_write.h"
#include "imageio/test_picture.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

using testing::kBanner;

// Codec files written symbol by symbol with the encoder's own coders.
struct StreamBuilder {
  // Holds both output streams, the range-coded one and the raw-bit one, together with the adaptive
  // models the coders index. The tests write into it directly, so they can emit symbols in an
  // order or with values that break the block syntax.
  EncodeContext ctx;
  explicit StreamBuilder(int matrix = 0) {
    // The stream header goes into the raw-bit stream before anything else, so a file built with a
    // raw stream of no bytes has no stream header at all.
    writeStreamHeader(ctx.raw, StreamHeader{200, false, 0, matrix}, 3);
  }
  void mode(int m) { encodeUnary(ctx.range, m, ctx.models.modeRow()); }
  // Finishes both streams and must be the last call on a builder: the range coder is flushed and
  // the raw bits are padded to a byte before their bytes are taken. The size passed here goes only
  // into the image header; nothing compares it with the blocks written, so the caller must match
  // the two.
  std::vector<uint8_t> file(uint32_t width, uint32_t height) {
    ctx.range.flush();
    ctx.raw.alignToByte();
    return serializeCodecFile(ImageHeader::make(width, height, 3), ctx.range.bytes(),
                              ctx.raw.bytes());
  }
};

// Overwrites four bytes at `at`, lowest byte first, and returns the changed copy; the caller's
// vector stays as it was, so calls can be nested. 20000 is 0x4E20 and is stored as 20 4E 00 00.
// There is no bounds check: at + 4 must not exceed the size.
std::vector<uint8_t> withU32(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// One run of the program and what it must produce. The fields with defaults come last, so most
// rows of the table can stop after the error text.
struct Case {
  std::string what;
  std::vector<std::string> arguments;  // "@" at the start of an argument stands for the folder
  int status;
  std::string errorAfterBanner;
  // Left empty it accepts whatever was printed, because searching for an empty string succeeds at
  // position 0.
  std::string outputHas = "";  // text standard output must hold
  std::map<std::string, std::string> environment = {};
  bool underPrlimit = false;  // run as prlimit --as=48MiB tav ...
};

// Gives the test a temporary folder for its inputs and outputs. SetUp asserts that the folder was
// made, since no case could mean anything without it.
class ExitStatuses : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.made()); }
  std::string at(const std::string& name) const { return dir_.at(name); }
  void save(const std::string& name, const std::vector<uint8_t>& bytes) const {
    dir_.save(name, bytes);
  }
  testing::TempDir dir_{"tav-status"};
};

// Works in two stages: it first writes the input files into the folder, most of them damaged in
// one chosen way, then runs the program once per table row and compares status, standard error and
// standard output. The damaged codec files are either edited copies of one sound file or streams
// from StreamBuilder.
TEST_F(ExitStatuses, EveryLineOfTheTable) {
  const Image picture = makeTestPicture(24, 16, false, 5);
  ASSERT_TRUE(writeImage(at("in.png"), picture.pixels.data(), 24, 16, 3, false));
  Result<std::vector<uint8_t>> encoded = encode(picture);
  ASSERT_TRUE(encoded);
  const std::vector<uint8_t> good = *encoded;
  save("good.tav", good);
  // Length of the range-coded stream, from the low two bytes of the four-byte count at offset 54;
  // bytes 2C 01 would give 300. This holds while the stream is under 65536 bytes, which a 24 x 16
  // picture makes easy. The stream itself starts at 58, and the raw-bit count follows it.
  const size_t n1 = good[54] | (good[55] << 8);

  // Pictures the loader refuses.
  save("text.txt", std::vector<uint8_t>(100, 'x'));
  {
    std::vector<uint8_t> bmp(54, 0);  // a BMP header claiming 20000 x 20000, and nothing else
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Sets, from the inside out, the pixel data offset (54), the info header size (40), the width
    // and the height. 20000 x 20000 is 400000000 pixels, above the limit of 268435456, while each
    // side is below 1048576, so the pixel count is what gets refused.
    bmp = withU32(withU32(withU32(withU32(bmp, 10, 54), 14, 40), 18, 20000), 22, 20000);
    bmp[26] = 1;
    // One plane and 24 bits per pixel make the header a plausible one, so that the size is the
    // reason for the refusal.
    bmp[28] = 24;
    save("huge.bmp", bmp);
    // A JPEG whose first Huffman table declares 16 x 255 codes.
    std::vector<uint8_t> jpeg(7 + 16, 0xFF);
    // The vector starts as all 0xFF, so the marker prefixes at 0 and 2 are already there and only
    // the second byte of each marker is set: D8 starts the image and C4 a Huffman table.
    jpeg[1] = 0xD8;
    jpeg[3] = 0xC4;
    jpeg[4] = 0x00;
    // The segment length is 0x0013 = 19: two bytes for the length itself, one for the table's
    // class and number, and sixteen code counts. The counts keep the fill of 255, which adds up to
    // 4080 codes where a table can hold 256.
    jpeg[5] = 0x13;
    jpeg[6] = 0x00;
    save("bad-table.jpg", jpeg);
    // Run-length-coded HDR scanlines that stop after three samples.
    const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
    std::vector<uint8_t> scanlines(hdr.begin(), hdr.end());
    // 2, 2, 0, 8 opens a run-length-coded scanline of width 8. The next byte, 3, announces three
    // literal samples, which follow, and then the file ends with five of the first component's
    // eight samples still owed.
    scanlines.insert(scanlines.end(), {2, 2, 0, 8, 3, 1, 2, 3});
    save("short.hdr", scanlines);
    // Creates an empty file; the stream closes at the end of this block, before the file is
    // resized.
    std::ofstream sparse(at("sparse.png"));
  }
  // 2^31 = 2147483648 bytes is one more than a signed 32-bit int can hold.
  fs::resize_file(at("sparse.png"), uintmax_t{1} << 31);  // sparse: no disk used

  // Codec files broken at the layout and header level.
  save("ten.tav", std::vector<uint8_t>(good.begin(), good.begin() + 10));
  // The count grows but the file does not. The claim passes the end of the file as long as the
  // raw-bit count and stream after it take fewer than 1000 bytes.
  save("range-past.tav", withU32(good, 54, static_cast<uint32_t>(n1 + 1000)));
  // The counts stay as they were, so the three missing bytes are charged to the raw-bit stream,
  // the last part of the file.
  save("raw-past.tav", std::vector<uint8_t>(good.begin(), good.end() - 3));
  std::vector<uint8_t> trailing = good;
  // One extra byte and then two, because the message has a singular and a plural form.
  trailing.push_back(0);
  save("one-more.tav", trailing);
  trailing.push_back(0);
  save("two-more.tav", trailing);
  std::vector<uint8_t> grey = good;
  // Offset 28 holds the bits per pixel, as in a BMP header; 8 bits are reported as 1 channel.
  grey[28] = 8;
  save("grey.tav", grey);
  save("empty.tav", withU32(good, 18, 0));
  // Each of these two files breaks one limit. 65535 is an allowed side, but its square is about
  // 4.29 billion pixels; 2000000 x 1 has few enough pixels, but one side is above 1048576.
  save("huge.tav", withU32(withU32(good, 18, 65535), 22, 65535));
  save("wide.tav", withU32(withU32(good, 18, 2000000), 22, 1));
  {
    // The range-coded stream is kept whole and the raw-bit stream is left empty, which removes
    // just the stream header.
    const std::vector<uint8_t> range(good.begin() + 58, good.begin() + 58 + n1);
    save("no-header.tav", serializeCodecFile(ImageHeader::make(24, 16, 3), range, {}));
  }
  // No block is written: the matrix number in the stream header is refused before a block matters.
  save("matrix.tav", StreamBuilder(7).file(24, 16));

  // Streams that break the block syntax of a 64x64 picture.
  {
    StreamBuilder b;
    b.mode(codedMode(3));  // 8x8 at cell (0, 0), then 64x64 at cell (0, 1)
    encodeEndOfBlock(b.ctx.range, b.ctx.models.dcTree(3));
    // A run symbol of 0 ends the block without coefficients, so the next symbol is read as the
    // mode of the following block.
    encodeUnary(b.ctx.range, 0, b.ctx.models.run8());
    b.mode(codedMode(0));
    save("outside.tav", b.file(64, 64));
  }
  {
    StreamBuilder b;
    // A run of 1 bits with no closing 0, each coded with the next model of the row, so the unary
    // mode number climbs past the last model.
    for (int k = 0; k < 4096; ++k) b.ctx.range.encodeBit(1, b.ctx.models.modeRow()[k]);
    save("mode.tav", b.file(64, 64));
  }
  {
    StreamBuilder b;
    b.mode(codedMode(3));
    // 255 * 8 = 2040 is the largest DC level, so 2041 is the smallest one refused. mapSigned folds
    // the sign into the unsigned number that encodeValue takes.
    encodeValue(b.ctx.range, b.ctx.raw, mapSigned(255 * 8 + 1), b.ctx.models.dcTree(3));
    save("dc.tav", b.file(64, 64));
  }
  {
    StreamBuilder b;
    b.mode(codedMode(2));
    encodeEndOfBlock(b.ctx.range, b.ctx.models.dcTree(2));
    // The 16x16 run part may be 0 to 15, so 16 is the first value refused.
    encodeUnary(b.ctx.range, 16, b.ctx.models.run16());
    save("run16.tav", b.file(64, 64));
  }
  {
    StreamBuilder b;
    b.mode(codedMode(3));
    encodeEndOfBlock(b.ctx.range, b.ctx.models.dcTree(3));
    // A run symbol of 63 leads to position 63, the last of an 8x8 block. The models that follow
    // are picked by that position: 8192 level models and 64 run models per position, and sign
    // model 2 * 63 = 126. Coding with other models than the decoder uses would turn the rest of
    // the stream into different symbols.
    encodeUnary(b.ctx.range, 63, b.ctx.models.run8());
    encodeUnary(b.ctx.range, 0, b.ctx.models.levelTable(3) + 63 * 8192);
    b.ctx.range.encodeBit(1, b.ctx.models.signTable(3)[126]);
    // One more step from position 63 would land on 64, outside the block.
    encodeUnary(b.ctx.range, 1, b.ctx.models.run8() + 63 * 64);
    save("run.tav", b.file(64, 64));
  }
  {
    StreamBuilder b;
    b.mode(codedMode(3));
    encodeEndOfBlock(b.ctx.range, b.ctx.models.dcTree(3));
    encodeUnary(b.ctx.range, 1, b.ctx.models.run8());
    // The level code is the magnitude less one, as a coefficient of zero is never coded as a
    // level. Code 2040 therefore means 2041, one above the limit of 255 * 8.
    encodeUnary(b.ctx.range, 255 * 8, b.ctx.models.levelTable(3) + 8192);
    save("magnitude.tav", b.file(64, 64));
  }
  {
    // The sound file with its range-coded stream cut short, at the first cut whose last
    // superblock still decodes from the zeros read past the end.
    const Result<CodecFileView> view = parseCodecFile(good);
    ASSERT_TRUE(view);
    const std::vector<uint8_t> raw(view->rawStream.begin(), view->rawStream.end());
    // The test comes before the decrement, so the body sees n1 - 1 down to 0 and the unsigned
    // counter does not wrap inside it. The raw-bit stream stays whole in each cut.
    for (size_t keep = n1; keep-- > 0;) {
      const std::vector<uint8_t> range(view->rangeStream.begin(),
                                       view->rangeStream.begin() + static_cast<long>(keep));
      const std::vector<uint8_t> cut = serializeCodecFile(view->header, range, raw);
      const Result<Image> decoded = decode(cut);
      // A cut stream may also decode to the end or break the block syntax first, so cuts with
      // other outcomes are passed over. Should none fit, early.tav is not written and its row in
      // the table fails.
      if (!decoded && decoded.error().message.ends_with("end early")) {
        save("early.tav", cut);
        break;
      }
    }
  }
  {
    // A sound 6000 x 4000 file of "keep" blocks only (all zero): 72 MB of picture from a few
    // bytes, which cannot be allocated within 48 MiB.
    StreamBuilder b;
    // One mode per 64x64 superblock and channel: 6000 / 64 rounds up to 94 and 4000 / 64 to 63, so
    // 3 * 94 * 63 = 17766 symbols.
    for (int block = 0; block < 3 * 94 * 63; ++block) b.mode(kModeKeep);
    save("flat.tav", b.file(6000, 4000));
  }

  // Openers for `v`: none on PATH, or one that cannot run.
  fs::create_directory(at("no-opener"));
  fs::create_directory(at("broken-opener"));
  // The temporary stream is closed at the end of the statement, so the script is complete before
  // its permissions change.
  std::ofstream(at("broken-opener/xdg-open")) << "#!/bin/sh\n";
  // Without an execute bit the script is found on PATH but cannot be started, which gives
  // "Permission denied" rather than "not found".
  fs::permissions(at("broken-opener/xdg-open"), fs::perms::owner_read | fs::perms::owner_write);

  const std::string damaged = "Error: damaged TAV file: ";
  const std::string loader = "Errore nel caricamento immagine: ";
  const std::string noInput = "Error opening input Image file supported\n";
  // Rows run in this order in one folder, and later rows may overwrite the outputs of earlier
  // ones. Lengths in the messages are computed from n1 and good.size(), so they follow the encoder
  // when its output changes size. Some failures print their text on standard output and leave
  // standard error with the banner alone.
  const std::vector<Case> cases = {
      {"success", {"c", "@in.png", "@out.tav"}, 0, "", "Compression completed successfully\n"},
      {"success", {"d", "@good.tav", "@out.bmp"}, 0, "", "Decompression completed successfully!\n"},
      {"too few arguments", {"c", "@in.png"}, 1, helpText(TAV_BINARY)},
      {"unknown command", {"x", "@in.png", "@out.tav"}, 1, "Invalid option, expected c,d or v \n"},
      {"unknown switch", {"c", "-f", "@in.png", "@out.tav"}, 1, "", "\n Unknown option! \n"},
      {"input missing", {"c", "@missing.png", "@out.tav"}, 1, loader + "can't fopen\n" + noInput},
      {"input not a picture",
       {"c", "@text.txt", "@out.tav"},
       1,
       loader + "unknown image type\n" + noInput},
      {"picture beyond the limits",
       {"c", "@huge.bmp", "@out.tav"},
       1,
       loader +
           "picture of 20000x20000 exceeds the limit of 268435456 pixels (1048576 on a side)\n" +
           noInput},
      {"input file too large",
       {"c", "@sparse.png", "@out.tav"},
       1,
       loader + "file of 2147483648 bytes is too large to decode\n" + noInput},
      {"JPEG table too large",
       {"c", "@bad-table.jpg", "@out.tav"},
       1,
       loader + "bad DHT header\n" + noInput},
      {"HDR scanlines cut short",
       {"c", "@short.hdr", "@out.tav"},
       1,
       loader + "HDR scanlines end before their data\n" + noInput},
      {"output not writable",
       {"c", "@in.png", "@no-such-dir/out.tav"},
       1,
       "Error: cannot write " + at("no-such-dir/out.tav") +
           ": No such file or directory\nError creating TAV output file\n"},
      {"codec file missing",
       {"d", "@missing.tav", "@out.bmp"},
       1,
       "Error: cannot open " + at("missing.tav") +
           ": No such file or directory\nError opening TAV file \n"},
      {"file too short",
       {"d", "@ten.tav", "@out.bmp"},
       1,
       damaged + "only 10 bytes, shorter than the 62 of its header and counts\n"},
      {"range stream past the end",
       {"d", "@range-past.tav", "@out.bmp"},
       1,
       damaged + "range-coded stream of " + std::to_string(n1 + 1000) +
           " bytes runs past the end of the file (" + std::to_string(good.size()) + " bytes)\n"},
      {"raw stream past the end",
       {"d", "@raw-past.tav", "@out.bmp"},
       1,
       damaged + "raw-bit stream of " + std::to_string(good.size() - 62 - n1) +
           " bytes runs past the end of the file (" + std::to_string(good.size() - 3) +
           " bytes)\n"},
      {"bytes after the streams",
       {"d", "@one-more.tav", "@out.bmp"},
       1,
       damaged + "1 byte follows the end of the raw-bit stream\n"},
      {"bytes after the streams",
       {"d", "@two-more.tav", "@out.bmp"},
       1,
       damaged + "2 bytes follow the end of the raw-bit stream\n"},
      {"channels", {"d", "@grey.tav", "@out.bmp"}, 1, "Error: unsupported TAV file: 1 channels\n"},
      {"empty picture",
       {"d", "@empty.tav", "@out.bmp"},
       1,
       "Error: TAV file claims a picture of 0x16, which is empty\n"},
      {"too many pixels",
       {"d", "@huge.tav", "@out.bmp"},
       1,
       "Error: TAV file claims a picture of 65535x65535, beyond the limit of 268435456 pixels\n"},
      {"too wide",
       {"d", "@wide.tav", "@out.bmp"},
       1,
       "Error: TAV file claims a picture of 2000000x1, beyond the limit of 1048576 pixels per "
       "side\n"},
      {"no stream header", {"d", "@no-header.tav", "@out.bmp"}, 1, damaged + "no stream header\n"},
      {"colour matrix",
       {"d", "@matrix.tav", "@out.bmp"},
       1,
       damaged + "colour matrix 7 is not defined\n"},
      {"block placement",
       {"d", "@outside.tav", "@out.bmp"},
       1,
       damaged + "a block outside its superblock or over covered cells\n"},
      {"block mode",
       {"d", "@mode.tav", "@out.bmp"},
       1,
       damaged + "a block mode beyond the mode models\n"},
      {"DC level", {"d", "@dc.tav", "@out.bmp"}, 1, damaged + "a DC level beyond its limit\n"},
      {"16x16 run",
       {"d", "@run16.tav", "@out.bmp"},
       1,
       damaged + "a 16x16 run part of 16 or more\n"},
      {"run", {"d", "@run.tav", "@out.bmp"}, 1, damaged + "a run past the end of its block\n"},
      {"magnitude",
       {"d", "@magnitude.tav", "@out.bmp"},
       1,
       damaged + "a magnitude beyond its limit\n"},
      {"streams end early",
       {"d", "@early.tav", "@out.bmp"},
       1,
       damaged + "the coded streams end early\n"},
      {"output name without extension",
       {"d", "@good.tav", "@out"},
       1,
       "Errore: nome file non valido o senza estensione.\n"},
      {"output extension unknown",
       {"d", "@good.tav", "@out.gif"},
       1,
       "Errore: estensione del file non supportata da stb_image_write: .gif\n"},
      {"BMP not writable",
       {"d", "@good.tav", "@no-such-dir/out.bmp"},
       1,
       "Error: cannot write " + at("no-such-dir/out.bmp") +
           ": No such file or directory\nErrore: Impossibile aprire il file per la scrittura: " +
           at("no-such-dir/out.bmp") + "\n"},
      {"PNG, JPEG or TGA not writable",
       {"d", "@good.tav", "@no-such-dir/out.png"},
       1,
       "Error: cannot write " + at("no-such-dir/out.png") +
           ": No such file or directory\nErrore durante il salvataggio del file: " +
           at("no-such-dir/out.png") + "\n",
       "Salvando come PNG con stb_image_write: " + at("no-such-dir/out.png") + "\n"},
      {"no opener",
       {"v", "@good.tav", "@view.bmp"},
       1,
       "Error: cannot open the picture: no desktop opener (xdg-open) found\n",
       "Decompression completed successfully!\n",
       {{"PATH", at("no-opener")}}},
      {"opener cannot run",
       {"v", "@good.tav", "@view.bmp"},
       1,
       "Error: cannot open the picture: xdg-open could not be started (Permission denied)\n",
       "Decompression completed successfully!\n",
       {{"PATH", at("broken-opener")}}},
      {"out of memory", {"d", "@flat.tav", "@flat.bmp"}, 1, "", "No memory \n", {}, true},
  };

  for (const Case& c : cases) {
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument.starts_with('@') ? at(argument.substr(1)) : argument);
    // Names the row in a failure message, since the checks below are shared by the whole table.
    SCOPED_TRACE(c.what + ": " + ::testing::PrintToString(arguments));
    test::ProcessOptions options;
    options.timeoutSeconds = 60;
    // The opener rows replace PATH with a single folder, so an xdg-open installed on the machine
    // is not found.
    options.environment = c.environment;
    std::string program = TAV_BINARY;
    if (c.underPrlimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      continue;  // the sanitizer's shadow memory does not fit an address-space limit
#endif
      if (!fs::exists("/usr/bin/prlimit")) continue;
      // prlimit sets the limit on itself and then becomes the program, so the exit status seen is
      // the program's own. 48 << 20 is 50331648 bytes, less than the 72000000 the picture needs.
      arguments.insert(arguments.begin(), {"--as=" + std::to_string(48 << 20), TAV_BINARY});
      program = "/usr/bin/prlimit";
      // Stacks of further threads also count as address space and could use up the limit before
      // the picture is allocated.
      options.environment["OMP_NUM_THREADS"] = "1";
    }
    const test::ProcessResult result = test::runProcess(program, arguments, options);
    // These checks do not stop the test, so one run reports each row that differs.
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.standardError, kBanner + c.errorAfterBanner);
    EXPECT_NE(result.standardOutput.find(c.outputHas), std::string::npos) << result.standardOutput;
    if (c.status != 0) {
      // A failed run must not claim success. The search is case-sensitive, so the "Decompression
      // completed" that the viewer rows do print is not a match.
      EXPECT_EQ(result.standardOutput.find("Compression completed"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tav
