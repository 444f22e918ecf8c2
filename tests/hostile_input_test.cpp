// SPDX-License-Identifier: Apache-2.0
// Inputs that claim more than they hold: pictures cut short, tiny headers claiming huge
// pictures, codec files of keep blocks, endless devices, and reasons carrying control bytes.
// Each is refused with one line, fast and with little memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/codec_file.h"
#include "bitstream/range_coder.h"
#include "bitstream/value_coding.h"
#include "format/model_tables.h"
#include "imageio/file_io.h"
#include "imageio/image_load.h"
#include "imageio/test_picture.h"
#include "picture_files.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

using testing::Bytes;
using testing::kBanner;

// The loader refusals expected here start with this text and add their reason after it, so
// expected messages are built as kLoader + reason. A refused run of the c command then prints
// kNoInput as its next line.
const std::string kLoader = "Errore nel caricamento immagine: ";
const std::string kNoInput = "Error opening input Image file supported\n";

// True when the text holds no control byte: one below 0x20, a newline included, or 0x7F makes it
// false, so this also checks that the text is a single line. The cast matters where char is
// signed: without it a byte such as 0xC3 would be negative and count as below 0x20. Empty text
// gives true.
bool printableLine(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

// A sound file and where cutting it starts to hurt. The test splits it at size - tail: shorter
// cuts must be refused, and cuts from there on must still give the whole picture.
struct PictureCase {
  std::string name;
  Bytes file;
  // Trailing bytes that no decoder needs (a PNG's last CRC, a BMP's last row padding, a
  // GIF's trailer): cuts within them keep the whole picture.
  size_t tail = 0;
};

// The 24-bit BMP's tail follows from its width: 23 pixels take 69 bytes, padded to 72, so the last
// 3 bytes are padding, while 4-byte pixels need none. A change of width changes that tail as well.
std::vector<PictureCase> picturesOfEveryFormat() {
  using namespace testing;
  const Image rgb = makeTestPicture(23, 17, false, 11);
  const Image rgba = makeTestPicture(23, 17, true, 12);
  // Radiance run-length scanlines need a width of at least 8, so at 5 pixels the HDR file has to
  // be flat.
  const Image narrow = makeTestPicture(5, 9, false, 13);
  return {
      {"PNG RGB", pngFile(rgb), 4},
      {"PNG RGBA", pngFile(rgba), 4},
      {"BMP 24-bit", bmpFile(rgb), 3},
      {"BMP 32-bit", bmpFile(rgba), 0},
      {"TGA", tgaFile(rgb, false), 0},
      {"TGA run-length", tgaFile(rgb, true), 0},
      {"TGA run-length RGBA", tgaFile(rgba, true), 0},
      {"JPEG", jpegFile(rgb), 0},
      {"PPM", pnmFile(rgb, false, false), 0},
      {"PPM 16-bit", pnmFile(rgb, false, true), 0},
      {"PGM", pnmFile(rgb, true, false), 0},
      {"PGM 16-bit", pnmFile(rgb, true, true), 0},
      {"HDR run-length", hdrFile(rgb), 0},
      {"HDR flat", hdrFile(narrow), 0},
      {"PSD", psdFile(rgb, false), 0},
      {"PSD run-length", psdFile(rgba, true), 0},
      {"GIF", gifFile(rgb), 1},
      {"PIC", picFile(rgb), 0},
  };
}

// For a file of N bytes with a tail of t, the first inner loop keeps N - t to N - 1 bytes and
// expects the same pixels; with a tail of 0 it does not run. The second keeps 1 to N - t - 1 bytes
// and expects a refusal.
TEST(TruncatedPictures, EveryCutOfEveryFormatIsRefusedWithOneLine) {
  for (const PictureCase& c : picturesOfEveryFormat()) {
    SCOPED_TRACE(c.name);
    // Guards against a generator that returns next to nothing, which would leave few cuts to try.
    ASSERT_GT(c.file.size(), 100u);
    const Result<LoadedImage> whole = loadImageFromMemory(c.file);
    ASSERT_TRUE(whole) << whole.error().message;
    for (size_t keep = c.file.size() - c.tail; keep < c.file.size(); ++keep) {
      const Result<LoadedImage> cut =
          loadImageFromMemory(Bytes(c.file.begin(), c.file.begin() + static_cast<long>(keep)));
      ASSERT_TRUE(cut) << keep << ": " << cut.error().message;
      EXPECT_EQ(cut->image.pixels, whole->image.pixels) << keep;
    }
    for (size_t keep = 1; keep < c.file.size() - c.tail; ++keep) {
      const Result<LoadedImage> cut =
          loadImageFromMemory(Bytes(c.file.begin(), c.file.begin() + static_cast<long>(keep)));
      ASSERT_FALSE(cut) << "a cut to " << keep << " of " << c.file.size() << " bytes is accepted";
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The size check after it demands a reason, since the bare prefix would pass the other two
      // checks.
      EXPECT_EQ(cut.error().message.rfind(kLoader, 0), 0u) << cut.error().message;
      EXPECT_GT(cut.error().message.size(), kLoader.size());
      EXPECT_TRUE(printableLine(cut.error().message)) << cut.error().message;
    }
  }
}

// Damage that stb_image would find only after allocating the picture (and, for GIF and PIC,
// clearing it), refused before.
TEST(DamagedPictures, StructureIsCheckedBeforeTheDecoderAllocates) {
  using namespace testing;
  const Image rgb = makeTestPicture(23, 17, false, 11);
  struct Case {
    std::string what;
    Bytes file;
    std::string reason;
  };
  std::vector<Case> cases;
  const Bytes gif = gifFile(rgb);
  // The offsets below count from here: 6 bytes of signature, 7 of screen descriptor and 256
  // colours of 3 bytes put the image descriptor at 6 + 7 + 768 = 781. Its x starts at 782; the
  // code size is at 791, the block length at 792 and the first LZW byte at 793. If the generator's
  // layout changes, the test stops here instead of damaging the wrong bytes.
  ASSERT_EQ(gif[781], 0x2C);
  {
    Bytes outside = gif;
    outside[782] = 1;  // x = 1: the frame ends a column past the screen
    cases.push_back({"GIF frame outside", outside, "GIF file damaged: its first frame reaches outside the screen"});
    Bytes unknown = gif;
    // 0x99 is 153, the number the reason prints.
    unknown[781] = 0x99;
    cases.push_back({"GIF block", unknown, "GIF file damaged: a block of unknown kind 153"});
    Bytes lzw = gif;
    lzw[793] = 0x05;  // the first code is 5, not the clear code
    cases.push_back({"GIF LZW", lzw, "GIF file damaged: its image data breaks LZW coding"});
    Bytes bare;
    appendText(bare, "GIF89a");
    // A 1x1 GIF whose screen flags and image flags are both 0, so it has neither a global nor a
    // local colour table.
    bare.insert(bare.end(), {1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 0, 0, 0x3B});
    cases.push_back({"GIF colours", bare, "GIF file damaged: no colour table"});
    Bytes empty;
    appendText(empty, "GIF89a");
    // The trailer 0x3B comes right after the screen descriptor, before any image block.
    empty.insert(empty.end(), {1, 0, 1, 0, 0, 0, 0, 0x3B});
    cases.push_back({"GIF image", empty, "GIF file holds no image"});
  }
  {
    // An 18-byte TGA header for a 4x4 picture of 8-bit palette indices. Bytes 5 and 6 hold the
    // palette length, low byte first, here 0. The first case adds the 16 indices; the second
    // claims 256 entries, which take 768 bytes at 24 bits each, and supplies 10.
    Bytes indexed = {0, 1, 1, 0, 0, 0, 0, 24, 0, 0, 0, 0, 4, 0, 4, 0, 8, 0};
    Bytes noPalette = indexed;
    noPalette.insert(noPalette.end(), 16, 0);
    cases.push_back({"TGA palette", noPalette, "TGA file damaged: an empty palette"});
    Bytes shortPalette = indexed;
    shortPalette[5] = 0;
    shortPalette[6] = 1;  // 256 entries
    shortPalette.insert(shortPalette.end(), 10, 0);
    cases.push_back({"TGA palette", shortPalette, "TGA file cut short: its palette ends early"});
  }
  {
    Bytes psd = psdFile(Image{2, 1, 3, {1, 2, 3, 4, 5, 6}}, true);
    ASSERT_GE(psd.size(), 9u);
    // In this run-length coding a count byte n up to 127 announces n + 1 literal samples, so a
    // channel is 0x01 and two samples, 3 bytes, and three channels take 9. The replacement is as
    // long but opens with 0x7F, which announces 128 samples for a channel of 2, so the fault is
    // the run and not a shorter file.
    psd.erase(psd.end() - 9, psd.end());  // three channels of two literal samples each
    psd.insert(psd.end(), {0x7F, 1, 2, 0x01, 3, 4, 0x01, 5, 6});
    cases.push_back({"PSD run", psd, "PSD file damaged: a run past the end of its channel"});
  }
  {
    const Bytes hdr = hdrFile(rgb);
    // A run-length scanline opens with 2, 2 and the width in two bytes, high byte first; 23 is the
    // width of this picture. Searching for it finds the first scanline however long the text
    // header before it is.
    const Bytes scanline = {2, 2, 0, 23};
    const auto at = std::search(hdr.begin(), hdr.end(), scanline.begin(), scanline.end());
    ASSERT_NE(at, hdr.end());
    const size_t start = static_cast<size_t>(at - hdr.begin());
    Bytes width = hdr;
    width[start + 3] = 24;
    cases.push_back({"HDR width", width, "HDR file damaged: a scanline of another width"});
    Bytes run = hdr;
    // A count above 128 means a run of count - 128 equal bytes: 158 is a run of 30 in a scanline
    // of 23.
    run[start + 4] = 128 + 30;
    cases.push_back({"HDR run", run, "HDR file damaged: a run past the end of its scanline"});
  }
  {
    const Bytes pic = picFile(rgb);
    Bytes bits = pic;
    // Packets follow the 104-byte header, four bytes each: a flag that another one follows, the
    // bits per channel, the compression and the channel mask. Bytes 105 and 106 are therefore the
    // first packet's bits and compression.
    bits[105] = 16;
    cases.push_back({"PIC bits", bits, "PIC file damaged: a packet of other than 8 bits"});
    Bytes type = pic;
    type[106] = 5;
    cases.push_back({"PIC type", type, "PIC file damaged: a packet of unknown compression"});
    Bytes many(pic.begin(), pic.begin() + 104);
    // Eleven packets, each flagged as followed by another, so the list passes 10 before it could
    // end.
    for (int i = 0; i < 11; ++i) many.insert(many.end(), {1, 8, 0, 0xE0});
    many.insert(many.end(), 100, 0);
    cases.push_back({"PIC packets", many, "PIC file damaged: more than 10 packets"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<LoadedImage> loaded = loadImageFromMemory(c.file);
    ASSERT_FALSE(loaded);
    // The whole text is compared, so a refusal for some other cause fails the case too.
    EXPECT_EQ(loaded.error().message, kLoader + c.reason);
  }
}

// Gives each test its own temporary directory and a way to run the built programs with a chosen
// environment and memory limit. When the directory cannot be made, the assertion in SetUp keeps
// the test body from running.
class HostileInputs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.made()); }
  std::string at(const std::string& name) const { return dir_.at(name); }
  std::string save(const std::string& name, const Bytes& bytes) const {
    return dir_.save(name, bytes);
  }
  // The program (or tav-info), under an address-space limit of `limitBytes` when not 0.
  static test::ProcessResult run(const std::string& binary, std::vector<std::string> arguments,
                                 std::map<std::string, std::string> environment = {},
                                 uint64_t limitBytes = 0) {
    test::ProcessOptions options;
    options.timeoutSeconds = 120;
    options.environment = std::move(environment);
    std::string program = binary;
    // prlimit sets the address-space limit and then starts the binary: arguments c and x with a
    // limit of 268435456 become prlimit --as=268435456 binary c x. OpenMP is held to one thread,
    // because the stack of each further thread would count against the limit as well.
    if (limitBytes != 0) {
      program = "/usr/bin/prlimit";
      arguments.insert(arguments.begin(), {"--as=" + std::to_string(limitBytes), binary});
      options.environment["OMP_NUM_THREADS"] = "1";
    }
    return test::runProcess(program, arguments, options);
  }
  // Whether runs can be held to an address-space limit here.
  static bool limitsWork() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;  // the sanitizer's shadow memory does not fit an address-space limit
#else
    return fs::exists("/usr/bin/prlimit");
#endif
  }
  testing::TempDir dir_{"tav-hostile"};
};

// A sound codec file of keep blocks only (each a whole superblock at the start of a plane's
// walk, where the last block size is 64x64): a few hundred bytes for any size.
Bytes keepOnlyFile(uint32_t width, uint32_t height) {
  auto models = std::make_unique<ModelTables>();
  RangeEncoder range;
  range.start();
  // Both sides are rounded up to whole superblocks: 300x200 gives 5 * 4 = 20, and three planes
  // make 60 keep blocks. 14720x14720 gives 230 * 230 = 52900, so 158700 blocks. The product is
  // taken in 64 bits.
  const uint64_t superblocks = uint64_t{(width + 63) / 64} * ((height + 63) / 64);
  for (uint64_t block = 0; block < 3 * superblocks; ++block)
    encodeUnary(range, kModeKeep, models->modeRow());
  range.flush();
  RawBitWriter raw;
  writeStreamHeader(raw,
                    StreamHeader{.quality = 200, .alpha = false, .subsampling = 0, .matrix = 0}, 3);
  raw.alignToByte();
  return serializeCodecFile(ImageHeader::make(width, height, 3), range.bytes(), raw.bytes());
}

// Headers of a few dozen bytes, each claiming a picture of 2^28 pixels (or near it).
struct HostileHeader {
  std::string what;
  Bytes file;
  std::string reason;  // the loader's, after its prefix
};

// The order matters: the test reads the first four entries by index to check their sizes. A
// picture of 16384x16384 has exactly 2^28 = 268435456 pixels, which is the loader's limit and not
// above it, so the refusal has to come from setting the claim against the bytes present.
std::vector<HostileHeader> hostileHeaders() {
  using namespace testing;
  std::vector<HostileHeader> headers;
  {
    // Type 2 is uncompressed: the claim needs 16384 * 16384 * 3 = 805306368 bytes, and the file
    // ends with its header.
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    appendLe16(tga, 16384);
    appendLe16(tga, 16384);
    tga.insert(tga.end(), {24, 0});
    headers.push_back(
        {"18-byte TGA", tga, "TGA file cut short: 0 of 805306368 bytes of pixel data"});
  }
  {
    Bytes gif;
    appendText(gif, "GIF89a");
    appendLe16(gif, 16384);
    appendLe16(gif, 16384);
    // 0x80 announces a global table of two colours, given by the six bytes before 0x2C. The image
    // data then opens with 0x4C, whose low three bits are 4, the clear code for a code size of 2,
    // so it starts as sound LZW.
    gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
    appendLe16(gif, 16384);
    appendLe16(gif, 16384);
    gif.insert(gif.end(), {0, 2, 8, 0x4C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x3B});
    headers.push_back(
        {"41-byte GIF", gif, "GIF file of 41 bytes cannot hold a picture of 16384x16384"});
  }
  {
    Bytes psd;
    appendText(psd, "8BPS");
    appendBe16(psd, 1);
    psd.insert(psd.end(), 6, 0);
    appendBe16(psd, 3);
    appendBe32(psd, 16384);
    appendBe32(psd, 16384);
    appendBe16(psd, 8);
    appendBe16(psd, 3);
    // Twelve zero bytes are three empty sections, each just a 4-byte length. The compression 1
    // written next means run-length data, of which there is none.
    psd.insert(psd.end(), 12, 0);
    appendBe16(psd, 1);
    headers.push_back({"40-byte PSD", psd, "PSD file cut short: its run-length data ends early"});
  }
  {
    Bytes bmp = {'B', 'M'};
    appendLe32(bmp, 54);
    appendLe32(bmp, 0);
    appendLe32(bmp, 54);
    appendLe32(bmp, 40);
    appendLe32(bmp, 16384);
    appendLe32(bmp, 16384);
    appendLe16(bmp, 1);
    appendLe16(bmp, 24);
    bmp.insert(bmp.end(), 24, 0);
    headers.push_back(
        {"54-byte BMP", bmp, "BMP file cut short: 0 of 805306368 bytes of pixel data"});
  }
  {
    // Progressive: quantisation table, frame, a DC table of one code, a DC scan of zeros.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    jpeg.insert(jpeg.end(), 64, 1);
    // The frame marker 0xC2 makes the file progressive, and 0x40 0x00 twice gives 16384 lines of
    // 16384 samples. A progressive decoder keeps the coefficients of the whole picture between
    // scans, so this claim asks for far more memory than the scan's 16 bytes suggest.
    jpeg.insert(jpeg.end(), {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x40, 0x00, 0x40, 0x00, 0x01, 0x01, 0x11,
                             0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01});
    jpeg.insert(jpeg.end(), 15, 0);
    jpeg.insert(jpeg.end(), {0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
    jpeg.insert(jpeg.end(), 16, 0);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    headers.push_back({"progressive JPEG", jpeg,
                       "JPEG file of " + std::to_string(jpeg.size()) +
                           " bytes cannot hold a picture of 16384x16384"});
  }
  {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBe32(header, 16384);
    appendBe32(header, 16384);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    // The IDAT chunk holds a sound zlib stream of no bytes: a two-byte header, an empty final
    // block and the checksum 1. Only the size gives the file away, not a coding error.
    for (const Bytes& chunk :
         {pngChunk("IHDR", header),
          pngChunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), pngChunk("IEND", {})})
      png.insert(png.end(), chunk.begin(), chunk.end());
    headers.push_back({"PNG", png,
                       "PNG file of " + std::to_string(png.size()) +
                           " bytes cannot hold a picture of 16384x16384"});
  }
  {
    Bytes pic = picFile(Image{1, 1, 3, {0, 0, 0}});
    // Drops the 3 bytes of the single pixel. Bytes 92 to 95 are the width and the height, high
    // byte first, so 0x40 and 0 read as 16384.
    pic.resize(pic.size() - 3);
    pic[92] = 0x40;  // 16384 x 16384
    pic[93] = 0;
    pic[94] = 0x40;
    pic[95] = 0;
    headers.push_back({"PIC", pic, "PIC file cut short: its pixel data ends early"});
  }
  {
    Bytes ppm;
    appendText(ppm, "P6\n16000 16000\n255\n");
    // 16000 * 16000 is 256000000 pixels, which is under the limit; at 3 bytes each the header asks
    // for 768000000 bytes and gets 1000.
    ppm.insert(ppm.end(), 1000, 0x80);
    headers.push_back({"PPM", ppm, "PNM file cut short: 1000 of 768000000 bytes of pixel data"});
  }
  {
    Bytes pgm;
    appendText(pgm, "P2\n16000 16000\n255\n");
    // Samples in an ASCII map need at least a digit and a separator between them. The 19 bytes of
    // header and 500 samples make 1019 bytes, against 256000000 samples claimed.
    for (int i = 0; i < 500; ++i) appendText(pgm, "7 ");
    headers.push_back({"ASCII PGM", pgm,
                       "PNM file of " + std::to_string(pgm.size()) +
                           " bytes cannot hold a picture of 16000x16000"});
  }
  return headers;
}

TEST_F(HostileInputs, TinyHeadersClaimingHugePicturesAreRefusedWithinLittleMemory) {
  if (!limitsWork()) GTEST_SKIP() << "needs prlimit and a build without the address or thread sanitizer";
  for (const HostileHeader& h : hostileHeaders()) {
    SCOPED_TRACE(h.what);
    const std::string input = save("hostile.bin", h.file);
    // 256 MiB is a third of the 768 MiB that an RGB picture of 2^28 pixels takes. A loader that
    // allocated what the header claims would hit the limit and could not give the reason expected
    // here.
    const test::ProcessResult result =
        run(TAV_BINARY, {"c", input, at("out.tav")}, {}, uint64_t{256} << 20);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, kBanner + kLoader + h.reason + "\n" + kNoInput);
    EXPECT_FALSE(fs::exists(at("out.tav")));
  }
  // Keeps the first four entries true to the byte counts in their names when one of them is
  // edited.
  const std::vector<HostileHeader> headers = hostileHeaders();
  EXPECT_EQ(headers[0].file.size(), 18u);
  EXPECT_EQ(headers[1].file.size(), 41u);
  EXPECT_EQ(headers[2].file.size(), 40u);
  EXPECT_EQ(headers[3].file.size(), 54u);
}

// The picture has 100 * 60 = 6000 pixels, so 6000 passes and 5999 refuses: a picture of exactly
// the limit is allowed. 0 and a number too large for 64 bits are both accepted and let this
// picture through, while 6e3 is an error and not read as 6.
TEST_F(HostileInputs, TheProgramsPixelLimitHoldsForPicturesAndCodecFiles) {
  const Image picture = makeTestPicture(100, 60, false, 5);
  const std::string png = save("in.png", testing::pngFile(picture));
  const Result<std::vector<uint8_t>> encoded = encode(picture);
  ASSERT_TRUE(encoded);
  const std::string tav = save("in.tav", *encoded);
  const std::string limitLine =
      "Error: TAV file claims a picture of 100x60, beyond the limit of 5999 pixels\n";
  const std::string badValue =
      "Error: TAV_MAX_PIXELS must be a whole number of pixels, not \"6e3\"\n";
  struct Case {
    std::string value;
    std::vector<std::string> arguments;
    int status;
    std::string errorAfterBanner;
  };
  const std::vector<Case> cases = {
      {"6000", {"c", png, at("out.tav")}, 0, ""},
      {"0", {"c", png, at("out.tav")}, 0, ""},
      {"999999999999999999999", {"c", png, at("out.tav")}, 0, ""},
      {"5999",
       {"c", png, at("out.tav")},
       1,
       kLoader + "picture of 100x60 exceeds the limit of 5999 pixels (1048576 on a side)\n" +
           kNoInput},
      {"6e3", {"c", png, at("out.tav")}, 1, badValue + kNoInput},
      {"6000", {"d", tav, at("out.bmp")}, 0, ""},
      {"5999", {"d", tav, at("out.bmp")}, 1, limitLine},
      {"5999", {"v", tav, at("out.bmp")}, 1, limitLine},
      {"6e3", {"d", tav, at("out.bmp")}, 1, badValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TAV_MAX_PIXELS=" + c.value + " " + ::testing::PrintToString(c.arguments));
    std::error_code ignored;
    // Both outputs are removed before each run. A file left by an earlier case would otherwise
    // stand in for one this run did not write, or make a proper refusal look like a success.
    fs::remove(at("out.tav"), ignored);
    fs::remove(at("out.bmp"), ignored);
    const test::ProcessResult result = run(TAV_BINARY, c.arguments, {{"TAV_MAX_PIXELS", c.value}});
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.standardError, kBanner + c.errorAfterBanner);
    EXPECT_EQ(fs::exists(at(c.arguments[0] == "c" ? "out.tav" : "out.bmp")), c.status == 0);
  }
  // tav-info obeys the same variable, with the same boundary between 5999 and 6000.
  const test::ProcessResult info = run(TAV_INFO_BINARY, {tav}, {{"TAV_MAX_PIXELS", "5999"}});
  EXPECT_EQ(info.exitStatus, 1);
  EXPECT_EQ(info.standardError,
            "tav-info: " + tav +
                ": TAV file claims a picture of 100x60, beyond the limit of 5999 pixels\n");
  EXPECT_EQ(run(TAV_INFO_BINARY, {tav}, {{"TAV_MAX_PIXELS", "6000"}}).exitStatus, 0);
}

TEST_F(HostileInputs, AKilobyteOfKeepBlocksIsRefusedBelowTheProgramsLimit) {
  // 14720 * 14720 is 216678400 pixels: under the 268435456 that the picture loader allows by
  // default, but about 13 times the 16777216 set below.
  const Bytes file = keepOnlyFile(14720, 14720);
  ASSERT_LT(file.size(), 2048u);
  const std::string input = save("keep.tav", file);
  std::map<std::string, std::string> environment = {{"TAV_MAX_PIXELS", "16777216"}};
  // 0 runs the program without prlimit, so where limits cannot be used the refusal is still
  // checked and only its memory use is not.
  const uint64_t limit = limitsWork() ? uint64_t{256} << 20 : 0;
  const test::ProcessResult result =
      run(TAV_BINARY, {"d", input, at("out.bmp")}, environment, limit);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError,
            kBanner +
                "Error: TAV file claims a picture of 14720x14720, beyond the limit of "
                "16777216 pixels\n");
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_FALSE(fs::exists(at("out.bmp")));
  // The file is sound: within the limit, a smaller one of its kind decodes.
  DecodeOptions options;
  // Sets in the library the limit the program took from its environment, so the kind of the error
  // can be checked and not just its text.
  options.maxPixels = 16777216;
  const Result<Image> refused = decode(file, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kLimitExceeded);
  const Result<Image> small = decode(keepOnlyFile(300, 200), options);
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(small->width, 300);
}

TEST_F(HostileInputs, EndlessDevicesEndAtTheInputLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "two gigabytes under the address sanitizer";
#endif
  // 4 GiB of address space: room for the limit's 2 GiB and the buffer it grows from, not for
  // what an endless read would take.
  const uint64_t limit = fs::exists("/usr/bin/prlimit") ? uint64_t{4} << 30 : 0;
  // The device never reaches an end, so only counting the bytes read can stop the program, here
  // past 2^31 - 1 = 2147483647.
  const test::ProcessResult c = run(TAV_BINARY, {"c", "/dev/zero", at("z.tav")}, {}, limit);
  EXPECT_EQ(c.exitStatus, 1);
  EXPECT_EQ(
      c.standardError,
      kBanner + kLoader + "file of more than 2147483647 bytes is too large to decode\n" + kNoInput);
  const test::ProcessResult d = run(TAV_BINARY, {"d", "/dev/zero", at("z.bmp")}, {}, limit);
  EXPECT_EQ(d.exitStatus, 1);
  EXPECT_EQ(d.standardOutput, "");
  // Looks for a fragment where the other two runs compare the whole text, so further lines from
  // this command do not fail the test.
  EXPECT_NE(d.standardError.find("Error opening TAV file \n"), std::string::npos);
  const test::ProcessResult info = run(TAV_INFO_BINARY, {"/dev/zero"}, {}, limit);
  EXPECT_EQ(info.exitStatus, 1);
  EXPECT_EQ(info.standardError,
            "tav-info: /dev/zero: file of more than 2147483647 bytes is too large to decode\n");
  EXPECT_FALSE(fs::exists(at("z.tav")) || fs::exists(at("z.bmp")));
}

// Tests the limit with a pipe, which has no length to ask for in advance, and with plain files on
// both sides of the boundary: 100000 bytes are read, 100001 are refused.
TEST_F(HostileInputs, ReadWholeFileStopsOnePastItsLimit) {
  const std::string fifo = at("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    // The reader leaves early: the write that finds it gone fails instead of ending the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask applies to this thread alone. With the signal blocked, write returns an error, the
    // loop breaks and the thread can be joined.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int out = ::open(fifo.c_str(), O_WRONLY);
    if (out < 0) return;
    const std::vector<char> chunk(1 << 16, 'x');
    // 64 chunks of 65536 bytes offer 4 MiB, so the writer still has data when the reader stops
    // just past 100000.
    for (int i = 0; i < 64; ++i)
      if (::write(out, chunk.data(), chunk.size()) <= 0) break;
    ::close(out);
  });
  // Opening a pipe waits for the other end, so the writer needs its own thread. The join after
  // this call relies on readWholeFile having closed its end: with it still open, the writer would
  // wait on a full pipe for good.
  const Result<Bytes> piped = readWholeFile(fifo, 100000);
  writer.join();
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().kind, ErrorKind::kLimitExceeded);
  EXPECT_EQ(piped.error().message, "cannot read " + fifo + ": more than 100000 bytes");

  const std::string exact = save("exact", Bytes(100000, 7));
  ASSERT_TRUE(readWholeFile(exact, 100000));
  EXPECT_EQ(readWholeFile(exact, 100000)->size(), 100000u);
  const std::string longer = save("longer", Bytes(100001, 7));
  const Result<Bytes> refused = readWholeFile(longer, 100000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kLimitExceeded);
}

TEST_F(HostileInputs, ReasonsFromTheFileReachTheTerminalEscaped) {
  const Bytes png = testing::pngFile(makeTestPicture(8, 8, false, 2));
  Bytes hugeHeader;
  testing::appendBe32(hugeHeader, 20000);
  testing::appendBe32(hugeHeader, 20000);
  hugeHeader.insert(hugeHeader.end(), {8, 2, 0, 0, 0});
  Bytes huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // There is no IDAT chunk, so the size must be refused from the header alone: 20000 * 20000 is
  // 400000000 pixels.
  for (const Bytes& chunk : {testing::pngChunk("IHDR", hugeHeader), testing::pngChunk("IEND", {})})
    huge.insert(huge.end(), chunk.begin(), chunk.end());
  struct Case {
    std::string what;
    Bytes file;
    std::string reason;
  };
  // The first byte of both chunk names has bit 0x20 clear, which marks a PNG chunk as critical: a
  // decoder may not skip it and has to name it in its refusal. Printed raw, the first name would
  // clear a terminal's screen. The NUL name is built by count, since a literal would end at its
  // first NUL.
  const std::vector<Case> cases = {
      {"escape sequence", testing::withPngChunk(png, testing::pngChunk("\x1b[2J", {1, 2})),
       "\\x1b[2J PNG chunk not known"},
      {"NUL bytes", testing::withPngChunk(png, testing::pngChunk(std::string(4, '\0'), {})),
       "\\x00\\x00\\x00\\x00 PNG chunk not known"},
      {"a picture beyond the limit", huge,
       "picture of 20000x20000 exceeds the limit of 268435456 pixels (1048576 on a side)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ProcessResult result =
        run(TAV_BINARY, {"c", save("in.png", c.file), at("out.tav")});
    EXPECT_EQ(result.exitStatus, 1);
    // The escaped name must arrive as visible characters, a backslash, an x and two hex digits for
    // each control byte, with the printable [2J left as it is.
    EXPECT_EQ(result.standardError, kBanner + kLoader + c.reason + "\n" + kNoInput);
  }
}

}  // namespace
}  // namespace tav
