// SPDX-License-Identifier: Apache-2.0
// Picture loading, the BMP layouts, the writers' console lines and all-or-nothing file output.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imageio/file_io.h"
#include "imageio/image_load.h"
#include "imageio/image_write.h"
#include "test_support.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace tav {
namespace {

using Bytes = std::vector<uint8_t>;

// A fresh directory per test, removed with everything in it afterwards.
class ImageIoDir : public ::testing::Test {
 protected:
  // When the directory cannot be made, the test ends here and its body does not run.
  void SetUp() override { ASSERT_TRUE(temp_.made()); }
  std::string path(const std::string& name) const { return temp_.at(name); }

  // Names in the directory, sorted, hidden ones (temporaries) included.
  std::vector<std::string> entries(const std::string& sub = "") const {
    // Lists what is really there, so a leftover temporary shows up as an extra entry. readdir
    // promises no order, hence the sort that lets tests compare whole lists. A directory that
    // cannot be opened gives the same empty list as an empty one.
    std::vector<std::string> names;
    DIR* d = opendir((dir_ + "/" + sub).c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir temp_{"tavimageio"};
  // Initialised from temp_, so it must stay declared after it: members are initialised in the
  // order of their declaration.
  const std::string dir_ = temp_.path().string();
};

// A failed read is recorded, but the test goes on with empty bytes instead of reading the value of
// a result that has none.
Bytes fileBytes(const std::string& path) {
  Result<Bytes> r = readWholeFile(path);
  EXPECT_TRUE(r.isOk()) << path;
  return r ? *r : Bytes{};
}

// Goes through writeFileAtomically, so tests that prepare files with it exercise the writer as
// well. The ASSERT returns from this helper only; the calling test continues.
void putFile(const std::string& path, const std::string& text) {
  const Bytes bytes(text.begin(), text.end());
  ASSERT_TRUE(writeFileAtomically(path, bytes).isOk());
}

// Builds the value byte by byte, so the host's byte order does not matter. The top byte is made
// unsigned first, since 128 or more shifted by 24 does not fit an int. Indices are not checked:
// the caller has to know that at + 3 is in range.
uint32_t le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t le16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

// Takes the low byte of each draw. The tests seed the generator with constants and the standard
// fixes the sequence of mt19937, so a failure comes back with the same pixels on the next run.
Bytes randomPixels(std::mt19937& rng, size_t count) {
  Bytes p(count);
  for (auto& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

// Encodes in memory with stb_image_write, which hands out its output in pieces through a callback;
// the context pointer carries the vector they are appended to. Rows are packed without gaps, so
// the stride is w * channels.
Bytes pngBytes(const Bytes& pixels, int w, int h, int channels) {
  Bytes out;
  auto append = [](void* ctx, void* data, int size) {
    auto* o = static_cast<Bytes*>(ctx);
    o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  EXPECT_TRUE(stbi_write_png_to_func(append, &out, w, h, channels, pixels.data(), w * channels));
  return out;
}

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- BMP layouts ----

struct BmpRowCase {
  int width;
  // Expected bytes of one stored row: 3 * width rounded up to a multiple of 4.
  uint32_t rowSize;
};

class BmpRows : public ::testing::TestWithParam<BmpRowCase> {};

// Checks each header field at its offset: 14 bytes of file header and 40 of info header put the
// pixels at 54. The field at 2 counts the whole file and the one at 34 only the rows; for width 5
// these are 86 and 32.
TEST_P(BmpRows, PaddedBottomUpBgr) {
  const auto [width, rowSize] = GetParam();
  const int height = 2;
  Bytes pixels(static_cast<size_t>(width) * height * 3);
  // Counting up from 1 gives each byte a value of its own, 30 at most for width 5, and keeps 0 out
  // of the pixels. Swapped channels, swapped rows and pixels in the padding are thus told apart.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i + 1);
  const Bytes bmp = encodeBmp(pixels.data(), width, height, 3, false);
  ASSERT_EQ(bmp.size(), 54 + rowSize * height);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(le32(bmp, 2), bmp.size());
  EXPECT_EQ(le32(bmp, 6), 0u);
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(le32(bmp, 18), static_cast<uint32_t>(width));
  EXPECT_EQ(le32(bmp, 22), static_cast<uint32_t>(height));
  EXPECT_EQ(le16(bmp, 26), 1u);
  EXPECT_EQ(le16(bmp, 28), 24u);
  EXPECT_EQ(le32(bmp, 30), 0u);
  EXPECT_EQ(le32(bmp, 34), rowSize * height);
  EXPECT_EQ(le32(bmp, 38), 2835u);
  EXPECT_EQ(le32(bmp, 42), 2835u);
  EXPECT_EQ(le32(bmp, 46), 0u);
  EXPECT_EQ(le32(bmp, 50), 0u);
  for (int row = 0; row < height; ++row) {
    const int y = height - 1 - row;  // stored bottom-up
    const size_t base = 54 + static_cast<size_t>(row) * rowSize;
    for (int x = 0; x < width; ++x) {
      // The source holds red, green, blue and the file blue, green, red, so the first stored byte
      // is compared with the third source byte.
      const size_t src = (static_cast<size_t>(y) * width + x) * 3;
      EXPECT_EQ(bmp[base + 3 * x], pixels[src + 2]);
      EXPECT_EQ(bmp[base + 3 * x + 1], pixels[src + 1]);
      EXPECT_EQ(bmp[base + 3 * x + 2], pixels[src]);
    }
    for (size_t pad = 3 * width; pad < rowSize; ++pad) EXPECT_EQ(bmp[base + pad], 0);
  }
}

// The widths cover each padding there can be: 3 bytes become 4, 6 become 8, 12 stay 12, 9 become
// 12 and 15 become 16, which adds 1, 2, 0, 3 and 1 bytes.
INSTANTIATE_TEST_SUITE_P(ImageIo, BmpRows,
                         ::testing::Values(BmpRowCase{1, 4}, BmpRowCase{2, 8}, BmpRowCase{4, 12},
                                         BmpRowCase{3, 12}, BmpRowCase{5, 16}));

TEST(ImageIoBmp, SizeOf640x480) {
  // A row of 640 * 3 = 1920 bytes is a multiple of 4 and needs no padding: 54 + 921600 = 921654
  // bytes.
  const Bytes pixels(640 * 480 * 3, 7);
  EXPECT_EQ(encodeBmp(pixels.data(), 640, 480, 3, false).size(), 54u + 640 * 3 * 480);
}

TEST(ImageIoBmp, ThirtyTwoBitHeaderAndRedPixel) {
  const Bytes red = {255, 0, 0, 255};
  const Bytes bmp = encodeBmp(red.data(), 1, 1, 4, true);
  // The whole file is compared, so the bytes not filled in below are required to be 0. The header
  // takes 14 + 108 = 122 bytes, and one pixel of 4 bytes makes 126.
  Bytes expected(126, 0);
  const Bytes head = {'B', 'M', 126, 0, 0, 0, 0, 0, 0, 0, 122, 0, 0, 0, 108, 0, 0, 0,
                      1,   0,   0,   0, 1, 0, 0, 0, 1, 0, 32,  0, 3, 0, 0, 0, 4,   0,
                      0,   0,   0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0};
  std::copy(head.begin(), head.end(), expected.begin());
  // The masks of red, green, blue and alpha, low byte first: 0, 0, 0xFF, 0 is 0x00FF0000, which
  // makes red the third byte of a stored pixel. The opaque red pixel below therefore reads 0, 0,
  // 0xFF, 0xFF.
  const Bytes masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF,
                       0x42, 0x47, 0x52, 0x73};
  std::copy(masks.begin(), masks.end(), expected.begin() + 54);
  const Bytes pixel = {0x00, 0x00, 0xFF, 0xFF};
  std::copy(pixel.begin(), pixel.end(), expected.begin() + 122);
  EXPECT_EQ(bmp, expected);
}

TEST(ImageIoBmp, ThirtyTwoBitRowsBottomUpBgra) {
  Bytes rgba(3 * 2 * 4);
  // The samples are 1 to 24, so the lower row is 13 to 24 and is stored first. Its first pixel 13,
  // 14, 15, 16 becomes 15, 14, 13 in 24 bits, and the nine bytes of a row then take three of
  // padding.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i + 1);
  // Without the alpha flag a four-channel picture is stored in 24 bits, its alpha lost.
  const Bytes bmp = encodeBmp(rgba.data(), 3, 2, 4, false);
  EXPECT_EQ(le16(bmp, 28), 24u);
  EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.end()),
            (Bytes{15, 14, 13, 19, 18, 17, 23, 22, 21, 0, 0, 0,  //
                   3, 2, 1, 7, 6, 5, 11, 10, 9, 0, 0, 0}));

  const Bytes bmp32 = encodeBmp(rgba.data(), 3, 2, 4, true);
  // At 4 bytes a pixel a row is a multiple of 4 already, so two rows of 12 bytes follow the header
  // without padding.
  ASSERT_EQ(bmp32.size(), 3u * 2 * 4 + 122);
  EXPECT_EQ(Bytes(bmp32.begin() + 122, bmp32.end()),
            (Bytes{15, 14, 13, 16, 19, 18, 17, 20, 23, 22, 21, 24,  //
                   3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12}));
}

// The rows go through byte shuffles of several pixels at a time unless TAV_FORCE_SCALAR
// is set; both give the layout's bytes, spelt out here pixel by pixel, for widths on every
// side of the pieces (and of the room each piece needs after it), with and without alpha.
TEST(ImageIoBmp, ShuffledRowsEqualThePlainOnes) {
  const char* saved = std::getenv("TAV_FORCE_SCALAR");
  // The value is copied at once, because setenv may invalidate the pointer that getenv returned.
  // The pointer is afterwards only compared with null, which tells a variable that was not set
  // from one that was empty.
  const std::string restore = saved != nullptr ? saved : "";
  std::mt19937 rng(17);
  for (int width = 1; width <= 70; ++width) {
    for (const auto& [channels, alpha] : {std::pair{3, false}, {4, false}, {4, true}}) {
      const int height = 1 + width % 3;
      Bytes pixels(static_cast<size_t>(width) * height * channels);
      for (uint8_t& b : pixels) b = static_cast<uint8_t>(rng());
      const size_t outBytes = alpha ? 4 : 3;
      // Integer division does the rounding up: for width 5 and 24 bits, (15 + 3) / 4 * 4 = 16.
      const size_t rowSize = alpha ? 4 * width : (3 * static_cast<size_t>(width) + 3) / 4 * 4;
      Bytes expected;
      // Builds the expected rows by the plain rule, without calling the encoder: last picture row
      // first, blue, green, red, alpha when it is asked for, then zeros up to rowSize.
      for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
          expected.insert(expected.end(), {p[2], p[1], p[0]});
          if (alpha) expected.push_back(p[3]);
        }
        expected.resize(expected.size() + rowSize - outBytes * width, 0);
      }
      for (const char* force : {"1", "0"}) {
        // The last argument makes setenv replace a value that is already there, which the second
        // round depends on.
        setenv("TAV_FORCE_SCALAR", force, 1);
        const Bytes bmp = encodeBmp(pixels.data(), width, height, channels, alpha);
        const size_t header = alpha ? 122 : 54;
        ASSERT_EQ(bmp.size(), header + expected.size());
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), bmp.begin() + header))
            << "width " << width << " channels " << channels << " alpha " << alpha
            << " forced " << force;
      }
    }
  }
  // Puts the environment back as it was found, since later tests run in the same process.
  if (saved != nullptr)
    setenv("TAV_FORCE_SCALAR", restore.c_str(), 1);
  else
    unsetenv("TAV_FORCE_SCALAR");
}

// A refused picture comes back as an empty vector. The cases are a null pointer, a zero width, a
// negative height, an unusable channel count and a file too large for its header.
TEST(ImageIoBmp, RefusesWhatTheLayoutCannotHold) {
  const Bytes p(16, 0);
  EXPECT_TRUE(encodeBmp(nullptr, 1, 1, 3, false).empty());
  EXPECT_TRUE(encodeBmp(p.data(), 0, 1, 3, false).empty());
  EXPECT_TRUE(encodeBmp(p.data(), 1, -1, 3, false).empty());
  EXPECT_TRUE(encodeBmp(p.data(), 1, 1, 2, false).empty());
  // 3 * 2^16 * 2^15 bytes of rows do not fit the 32-bit size field.
  EXPECT_TRUE(encodeBmp(p.data(), 1 << 16, 1 << 15, 3, false).empty());
}

// An independent reader agrees with our BMP: random sizes hit every padding.
TEST(ImageIoBmp, RoundTripThroughLoader) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 40; ++trial) {
    // Widths run from 1 to 19 and heights from 1 to 7. Odd trials are 32-bit with alpha, even ones
    // 24-bit.
    const int w = 1 + static_cast<int>(rng() % 19);
    const int h = 1 + static_cast<int>(rng() % 7);
    const bool alpha = trial % 2 == 1;
    const int c = alpha ? 4 : 3;
    Bytes pixels = randomPixels(rng, static_cast<size_t>(w) * h * c);
    // Should all the random alphas come out as 255, the loader would drop the channel and the
    // comparison with four-channel pixels would fail.
    if (alpha) pixels[3] = 0;  // at least one translucent pixel
    Result<LoadedImage> loaded = loadImageFromMemory(encodeBmp(pixels.data(), w, h, c, alpha));
    ASSERT_TRUE(loaded.isOk()) << loaded.error().message;
    EXPECT_EQ(loaded->image.width, w);
    EXPECT_EQ(loaded->image.height, h);
    EXPECT_EQ(loaded->image.channels, c);
    EXPECT_EQ(loaded->alpha, alpha);
    EXPECT_EQ(loaded->image.pixels, pixels) << w << "x" << h;
  }
}

// ---- Loading ----

TEST(ImageIoLoad, PngChannelRules) {
  struct Case {
    const char* name;
    int pngChannels;
    Bytes pixels;  // 2x1
    int channels;
    bool alpha;
    Bytes expected;
  };
  // The cases fix two rules. Grey becomes three equal channels, and alpha is kept only when some
  // pixel is below 255: a single 254 keeps four channels, while two values of 255 give three
  // channels and a picture reported without alpha.
  const Case cases[] = {
      {"rgb", 3, {10, 20, 30, 40, 50, 60}, 3, false, {10, 20, 30, 40, 50, 60}},
      {"rgba translucent", 4, {1, 2, 3, 255, 4, 5, 6, 254}, 4, true, {1, 2, 3, 255, 4, 5, 6, 254}},
      {"rgba opaque", 4, {1, 2, 3, 255, 4, 5, 6, 255}, 3, false, {1, 2, 3, 4, 5, 6}},
      {"grey", 1, {9, 200}, 3, false, {9, 9, 9, 200, 200, 200}},
      {"grey alpha", 2, {9, 0, 200, 255}, 4, true, {9, 9, 9, 0, 200, 200, 200, 255}},
      {"grey opaque alpha", 2, {9, 255, 200, 255}, 3, false, {9, 9, 9, 200, 200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LoadedImage> r = loadImageFromMemory(pngBytes(c.pixels, 2, 1, c.pngChannels));
    ASSERT_TRUE(r.isOk()) << r.error().message;
    EXPECT_EQ(r->image.width, 2);
    EXPECT_EQ(r->image.height, 1);
    EXPECT_EQ(r->image.channels, c.channels);
    EXPECT_EQ(r->alpha, c.alpha);
    EXPECT_EQ(r->image.pixels, c.expected);
  }
}

// PNG is lossless, so random RGB pictures of 1 to 40 pixels a side must come back byte for byte.
TEST(ImageIoLoad, PngRandomRoundTrip) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 30; ++trial) {
    const int w = 1 + static_cast<int>(rng() % 40);
    const int h = 1 + static_cast<int>(rng() % 40);
    const Bytes pixels = randomPixels(rng, static_cast<size_t>(w) * h * 3);
    Result<LoadedImage> r = loadImageFromMemory(pngBytes(pixels, w, h, 3));
    ASSERT_TRUE(r.isOk());
    EXPECT_EQ(r->image.pixels, pixels);
  }
}

TEST(ImageIoLoad, PortableMaps) {
  // P5 is binary grey with one byte a sample; the loader returns three channels, so each sample
  // appears three times.
  Bytes pgm = textBytes("P5\n3 1\n255\n");
  pgm.insert(pgm.end(), {0, 128, 255});
  Result<LoadedImage> grey = loadImageFromMemory(pgm);
  ASSERT_TRUE(grey.isOk()) << grey.error().message;
  EXPECT_EQ(grey->image.channels, 3);
  EXPECT_EQ(grey->image.pixels, (Bytes{0, 0, 0, 128, 128, 128, 255, 255, 255}));

  // Here spaces separate the header fields instead of line ends. Width comes before height, so 1 2
  // is one column of two pixels.
  Bytes ppm = textBytes("P6 1 2 255\n");
  ppm.insert(ppm.end(), {1, 2, 3, 4, 5, 6});
  Result<LoadedImage> colour = loadImageFromMemory(ppm);
  ASSERT_TRUE(colour.isOk()) << colour.error().message;
  EXPECT_EQ(colour->image.width, 1);
  EXPECT_EQ(colour->image.height, 2);
  EXPECT_EQ(colour->image.pixels, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(ImageIoLoad, Failures) {
  struct Case {
    const char* name;
    Bytes bytes;
    ErrorKind kind;
    std::string message;
  };
  const Bytes truncatedPng = [] {
    Bytes png = pngBytes(Bytes(64 * 64 * 3, 77), 64, 64, 3);
    // 40 bytes are the 8 of the signature, the 25 of the header chunk and 7 of what follows, so
    // the size can be read and the pixels cannot.
    png.resize(40);  // the header survives, the pixel data does not
    return png;
  }();
  // A PNG signature and header chunk claiming 20000 x 15000 RGB (within stb_image's own
  // header checks, beyond our pixel cap); nothing else follows.
  const Bytes hugePng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H',
                         'D',  'R', 0, 0, 0x4E, 0x20, 0, 0, 0x3A, 0x98, 8, 2, 0, 0, 0,
                         0,    0,   0, 0};
  // Both parts of the limit are met: 20000 * 15000 = 300000000 pixels exceed 268435456, while
  // 2000000x1 has few pixels but is longer than 1048576. The oversized files hold no samples, so a
  // loader that looked for pixel data before checking the size would give another reason.
  const Case cases[] = {
      {"garbage", textBytes("hello, this is not a picture"), ErrorKind::kUnsupported,
       "Errore nel caricamento immagine: unknown image type"},
      {"empty", {}, ErrorKind::kUnsupported,
       "Errore nel caricamento immagine: unknown image type"},
      {"huge ppm", textBytes("P6\n100000 100000\n255\n"), ErrorKind::kLimitExceeded,
       "Errore nel caricamento immagine: picture of 100000x100000 exceeds the limit of "
       "268435456 pixels (1048576 on a side)"},
      {"huge png", hugePng, ErrorKind::kLimitExceeded,
       "Errore nel caricamento immagine: picture of 20000x15000 exceeds the limit of "
       "268435456 pixels (1048576 on a side)"},
      {"long side", textBytes("P6\n2000000 1\n255\n"), ErrorKind::kLimitExceeded,
       "Errore nel caricamento immagine: picture of 2000000x1 exceeds the limit of "
       "268435456 pixels (1048576 on a side)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LoadedImage> r = loadImageFromMemory(c.bytes);
    ASSERT_FALSE(r.isOk());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Only the kind and the prefix are fixed for this one. The prefix has 33 characters, so a longer
  // message means that a reason follows it.
  Result<LoadedImage> truncated = loadImageFromMemory(truncatedPng);
  ASSERT_FALSE(truncated.isOk());
  EXPECT_EQ(truncated.error().kind, ErrorKind::kDamaged);
  EXPECT_EQ(truncated.error().message.rfind("Errore nel caricamento immagine: ", 0), 0u);
  EXPECT_GT(truncated.error().message.size(), 33u);
}

TEST_F(ImageIoDir, LoadFromFile) {
  // A file that cannot be opened is an I/O error, told apart by its kind from content that is
  // damaged or of no known type.
  Result<LoadedImage> missing = loadImage(path("absent.png"));
  ASSERT_FALSE(missing.isOk());
  EXPECT_EQ(missing.error().kind, ErrorKind::kIo);
  EXPECT_EQ(missing.error().message, "Errore nel caricamento immagine: can't fopen");

  // The alpha of 200 in the first pixel keeps the picture at four channels.
  const Bytes pixels = {1, 2, 3, 200, 4, 5, 6, 255};
  ASSERT_TRUE(writeFileAtomically(path("a.png"), pngBytes(pixels, 2, 1, 4)).isOk());
  Result<LoadedImage> r = loadImage(path("a.png"));
  ASSERT_TRUE(r.isOk()) << r.error().message;
  EXPECT_TRUE(r->alpha);
  EXPECT_EQ(r->image.pixels, pixels);
}

// Binary PPMs are read from the file straight into the picture: every header form must give
// what the general loader (stb_image, reading from memory) gives for the same bytes.
TEST_F(ImageIoDir, PixmapsReadDirectlyAsTheGeneralLoaderReadsThem) {
  std::mt19937 random(5);
  // Samples take any byte value, so with a maximum of 100 many lie above it; both loaders must
  // treat those alike too.
  auto samples = [&](size_t count) {
    Bytes bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  };
  struct Case {
    const char* name;
    std::string header;
    int width, height;
    size_t trailing = 0;  // bytes after the samples, which both ignore
  };
  // One whitespace byte after the maximum ends the header. In the crlf case that is the CR, so the
  // LF already counts as the first sample: with the 18 bytes of body there are 19 for a picture of
  // 18, and the last is left over.
  const Case cases[] = {
      {"plain", "P6\n3 2\n255\n", 3, 2},
      {"one space each", "P6 3 2 255 ", 3, 2},
      {"comments", "P6\n# made by hand\n3 # width\n2\n#max\n255\n", 3, 2},
      {"every space", "P6\t3\v2\f\r255\t", 3, 2},
      {"crlf ends after the cr", "P6\r\n3 2\r\n255\r\n", 3, 2},
      {"low maximum, raw bytes", "P6\n3 2\n100\n", 3, 2},
      {"trailing bytes", "P6\n3 2\n255\n", 3, 2, 7},
      {"no space after P6", "P6\n1 1\n255 ", 1, 1},
      {"odd width", "P6\n257 131\n255\n", 257, 131},
      {"sixteen-bit: general path", "P6\n3 2\n65535\n", 3, 2},
      {"grey: general path", "P5\n3 2\n255\n", 3, 2},
      {"zero width: general path", "P6\n0 2\n255\n", 0, 2},
      {"huge: general path", "P6\n100000 100000\n255\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = textBytes(c.header);
    const bool sixteen = c.header.find("65535") != std::string::npos;
    // A maximum of 65535 takes two bytes a sample, and P5 has one channel: a 3x2 sixteen-bit P6
    // needs 6 pixels * 6 = 36 bytes. The huge case lists its sides as 0, so it gets no body and
    // its file is a header alone.
    const size_t perPixel = (c.header[1] == '5' ? 1 : 3) * (sixteen ? 2 : 1);
    const Bytes body = samples(size_t(c.width) * size_t(c.height) * perPixel + c.trailing);
    file.insert(file.end(), body.begin(), body.end());
    ASSERT_TRUE(writeFileAtomically(path("p.ppm"), file).isOk());
    Result<LoadedImage> direct = loadImage(path("p.ppm"));
    Result<LoadedImage> general = loadImageFromMemory(file);
    // Success has to agree before either picture is read. Where the general loader refuses, the
    // direct one must refuse in the same words, and there are no pixels to compare.
    ASSERT_EQ(direct.isOk(), general.isOk());
    if (!general) {
      EXPECT_EQ(direct.error().message, general.error().message);
      continue;
    }
    EXPECT_EQ(direct->image.width, general->image.width);
    EXPECT_EQ(direct->image.height, general->image.height);
    EXPECT_EQ(direct->image.channels, general->image.channels);
    EXPECT_EQ(direct->alpha, general->alpha);
    EXPECT_TRUE(direct->image.pixels == general->image.pixels);
  }
}

// ---- Writers: format choice and console lines ----

TEST_F(ImageIoDir, WriterChoiceAndConsoleLines) {
  // The dot in the directory's name is what dir.d/plain needs: the text from the last dot of the
  // path on is .d/plain, which counts as an unsupported extension and not as a missing one.
  ASSERT_EQ(mkdir(path("dir.d").c_str(), 0755), 0);
  const Bytes pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};  // 2x2 RGB
  struct Case {
    std::string name;
    std::string out;  // expected standard output, with %s for the path
    std::string err;
    Bytes magic;  // leading bytes of the written file; empty when nothing is written
  };
  const std::string noExt = "Errore: nome file non valido o senza estensione.\n";
  const std::string unsupported = "Errore: estensione del file non supportata da stb_image_write: ";
  const std::string done = "Salvataggio completato.\n";
  // Extensions match in either case and are reported in lower case, as g.GIF shows; a dot with
  // nothing after it counts as no extension. BMP files are written without console output, while
  // the other formats name the file first and report completion afterwards.
  const Case cases[] = {
      {"a.bmp", "", "", {'B', 'M'}},
      {"b.BMP", "", "", {'B', 'M'}},
      {"c.Png", "Salvando come PNG con stb_image_write: %s\n" + done, "", {0x89, 'P', 'N', 'G'}},
      {"d.JPEG", "Salvando come JPEG con stb_image_write: %s\n" + done, "", {0xFF, 0xD8}},
      {"e.jpg", "Salvando come JPEG con stb_image_write: %s\n" + done, "", {0xFF, 0xD8}},
      {"f.tga", "Salvando come TGA con stb_image_write: %s\n" + done, "", {0, 0, 10}},
      {"noext", "", noExt, {}},
      {"trailing.", "", noExt, {}},
      {"dir.d/plain", "", unsupported + ".d/plain\n", {}},
      {"g.GIF", "", unsupported + ".gif\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = path(c.name);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool written = writeImage(target, pixels.data(), 2, 2, 3, false);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::string expectedOut = c.out;
    // The directory is known only at run time, so the table holds a placeholder that the real path
    // replaces.
    if (const size_t at = expectedOut.find("%s"); at != std::string::npos) {
      expectedOut.replace(at, 2, target);
    }
    EXPECT_EQ(out, expectedOut);
    EXPECT_EQ(err, c.err);
    // An empty magic doubles as the mark of a case that must fail.
    EXPECT_EQ(written, !c.magic.empty());
    if (!c.magic.empty()) {
      const Bytes file = fileBytes(target);
      ASSERT_GE(file.size(), c.magic.size());
      EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), file.begin()));
    } else {
      EXPECT_NE(access(target.c_str(), F_OK), 0);
    }
  }
  // Nothing but the written pictures and the directory: no temporaries.
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.bmp", "b.BMP", "c.Png", "d.JPEG", "dir.d",
                                                 "e.jpg", "f.tga"}));
  // The refused dir.d/plain must not leave a file or a temporary in the subdirectory either.
  EXPECT_TRUE(entries("dir.d").empty());
}

TEST_F(ImageIoDir, WrittenPicturesLoadBack) {
  std::mt19937 rng(3);
  const int w = 13;
  const int h = 7;
  Bytes rgba = randomPixels(rng, static_cast<size_t>(w) * h * 4);
  // Makes sure that at least one pixel is not opaque; with all alphas at 255 the picture would
  // load as three channels.
  rgba[3] = 17;
  for (const char* name : {"p.png", "p.tga", "p.bmp"}) {
    SCOPED_TRACE(name);
    ::testing::internal::CaptureStdout();
    // All three formats are lossless, so the pixels must come back exactly. The capture around the
    // call keeps the writer's lines out of the test's output.
    ASSERT_TRUE(writeImage(path(name), rgba.data(), w, h, 4, true));
    ::testing::internal::GetCapturedStdout();
    Result<LoadedImage> r = loadImage(path(name));
    ASSERT_TRUE(r.isOk()) << r.error().message;
    EXPECT_EQ(r->image.channels, 4);
    EXPECT_EQ(r->image.pixels, rgba);
  }
  // JPEG is lossy: a flat picture comes back close, as three channels.
  const Bytes flat(static_cast<size_t>(16) * 16 * 3, 120);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(writeImage(path("p.jpg"), flat.data(), 16, 16, 3, false));
  ::testing::internal::GetCapturedStdout();
  Result<LoadedImage> jpeg = loadImage(path("p.jpg"));
  ASSERT_TRUE(jpeg.isOk());
  EXPECT_EQ(jpeg->image.channels, 3);
  for (uint8_t v : jpeg->image.pixels) EXPECT_NEAR(v, 120, 2);
}

// The BMP writer streams its rows through a buffer: the file holds encodeBmp's bytes, also
// for rows wider than the buffer and for pictures of many buffers.
TEST_F(ImageIoDir, StreamedBmpEqualsTheEncodedOne) {
  struct Case {
    int width;
    int height;
    int channels;
    bool alpha;
  };
  // The widest rows take 270004 bytes, 90001 * 3 rounded up to a multiple of 4, and 280000 bytes.
  // The 1000x300 picture takes 900000 bytes in rows of 3000.
  const Case cases[] = {{1, 1, 3, false},  {5, 3, 3, false},     {7, 2, 4, true},
                        {6, 4, 4, false},  {1000, 300, 3, false}, {700, 200, 4, true},
                        {90001, 3, 3, false}, {70000, 2, 4, true}};
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    const Bytes pixels = randomPixels(rng, static_cast<size_t>(c.width) * c.height * c.channels);
    const std::string out = path("streamed.bmp");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(writeBmp(out, pixels.data(), c.width, c.height, c.channels, c.alpha));
    ::testing::internal::GetCapturedStdout();
    // Comparing with encodeBmp ties the two together: a change of layout made in only one of them
    // fails here.
    EXPECT_EQ(fileBytes(out), encodeBmp(pixels.data(), c.width, c.height, c.channels, c.alpha))
        << c.width << "x" << c.height;
  }
}

// A file made in place, its rows in parts on threads of their own, holds the bytes the
// streamed writer writes, in every format written row by row; a device, which cannot be made
// in place, takes the rows one at a time, and a full one says so.
TEST_F(ImageIoDir, BandsInPlaceEqualTheStreamedFile) {
  struct Case {
    int width;
    int height;
    int channels;
    bool alpha;
  };
  const Case cases[] = {{1, 1, 3, false}, {5, 3, 3, false},   {7, 40, 4, true},
                        {6, 33, 4, false}, {1001, 97, 3, false}, {90001, 3, 4, true}};
  // Runs each part on a thread of its own and returns only after joining them all, so no rows are
  // still being copied when the writer goes on to finish the file.
  const PartRunner onThreads = [](int parts, const std::function<void(int)>& body) {
    std::vector<std::thread> team;
    for (int part = 0; part < parts; ++part) team.emplace_back(body, part);
    for (std::thread& thread : team) thread.join();
  };
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    const size_t rowBytes = static_cast<size_t>(c.width) * c.channels;
    const Bytes pixels = randomPixels(rng, rowBytes * c.height);
    // Returns a pointer into the picture and leaves the buffer it is offered unused; the pixels
    // therefore have to outlive the write.
    const PictureRows rows = [&](int row, uint8_t*) { return pixels.data() + row * rowBytes; };
    // Copies count rows, beginning with row first, to out. The pixels are only read, so calls from
    // several threads need no lock.
    const PictureBand band = [&](int first, int count, uint8_t* out) {
      std::copy_n(pixels.data() + first * rowBytes, count * rowBytes, out);
    };
    for (const char* extension : {".bmp", ".ppm", ".pam"}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + extension);
      const PictureTarget streamed{path(std::string("streamed") + extension)};
      ASSERT_TRUE(writePictureRows(streamed, rows, c.width, c.height, c.channels, c.alpha));
      const Bytes expected = fileBytes(streamed.name);
      // Seven parts are more than some pictures have rows, the 1x1 one for example, so an uneven
      // or empty share is covered too. Each round writes to the same name and thus also replaces
      // an existing file.
      for (int parts : {1, 3, 7}) {
        const PictureTarget inPlace{path(std::string("in-place") + extension)};
        ASSERT_TRUE(writePictureBands(inPlace, band, onThreads, parts, c.width, c.height,
                                      c.channels, c.alpha));
        EXPECT_EQ(fileBytes(inPlace.name), expected) << parts << " parts";
      }
    }
    // A name without an extension is a BMP file, as for the streamed writer.
    EXPECT_TRUE(writePictureBands(PictureTarget{"/dev/null"}, band, onThreads, 3, c.width,
                                  c.height, c.channels, c.alpha));
    ::testing::internal::CaptureStderr();
    // /dev/full can be opened, but writes to it fail for lack of space. The writer must return
    // false and print the system's reason first, then its own line.
    EXPECT_FALSE(writePictureBands(PictureTarget{"/dev/full"}, band, onThreads, 3, c.width,
                                   c.height, c.channels, c.alpha));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error: cannot write /dev/full: No space left on device\n"
              "Errore: Impossibile aprire il file per la scrittura: /dev/full\n");
  }
  // Three extensions times two writers; each picture size overwrites the files of the size before.
  EXPECT_EQ(entries().size(), 6u);  // the streamed and in-place files, nothing left over
}

TEST_F(ImageIoDir, WriteFailuresLeaveTargetsAlone) {
  const Bytes pixels(12, 50);
  putFile(path("blocker"), "a regular file");
  // Two separate causes: a directory that does not exist, and a path that leads through a regular
  // file as if it were a directory.
  const std::string inMissingDir = path("missing/out.bmp");
  const std::string underFile = path("blocker/out.png");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(writeImage(inMissingDir, pixels.data(), 2, 2, 3, false));
  EXPECT_FALSE(writeImage(underFile, pixels.data(), 2, 2, 3, false));
  // Here the picture is at fault and not the file, so the lines expected below give no system
  // reason for it.
  EXPECT_FALSE(writeImage(path("z.jpg"), pixels.data(), 0, 2, 3, false));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The announcement is printed before the attempt, so the failed PNG and JPEG have one but no
  // completion line. The BMP failure leaves nothing on standard output.
  EXPECT_EQ(out, "Salvando come PNG con stb_image_write: " + underFile + "\n" +
                     "Salvando come JPEG con stb_image_write: " + path("z.jpg") + "\n");
  // Each file that cannot be written first gets a line with its reason.
  EXPECT_EQ(err, "Error: cannot write " + inMissingDir + ": No such file or directory\n" +
                     "Errore: Impossibile aprire il file per la scrittura: " + inMissingDir + "\n" +
                     "Error: cannot write " + underFile + ": Not a directory\n" +
                     "Errore durante il salvataggio del file: " + underFile + "\n" +
                     "Errore durante il salvataggio del file: " + path("z.jpg") + "\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"blocker"});
  const Bytes blocker = fileBytes(path("blocker"));
  EXPECT_EQ(std::string(blocker.begin(), blocker.end()), "a regular file");
}

// ---- File output ----

TEST_F(ImageIoDir, AtomicWriteReplacesWithNewFileMode) {
  // The mask belongs to the whole process, so it is put back right after the two writes. New files
  // get 0666 without the masked bits, and 0666 without 027 is 0640; a temporary kept with stricter
  // permissions of its own would show in the check below.
  const mode_t old = umask(027);
  putFile(path("out"), "first");
  putFile(path("out"), "second, longer");
  umask(old);
  EXPECT_EQ(fileBytes(path("out")), textBytes("second, longer"));
  struct stat info {};
  ASSERT_EQ(stat(path("out").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});

  // The input may be the output: it is read whole before anything is written.
  const Bytes again = fileBytes(path("out"));
  ASSERT_TRUE(writeFileAtomically(path("out"), again).isOk());
  EXPECT_EQ(fileBytes(path("out")), again);

  // A name near the length limit still gets a temporary beside it.
  const std::string longName(250, 'n');
  putFile(path(longName), "long");
  EXPECT_EQ(fileBytes(path(longName)), textBytes("long"));
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(ImageIoDir, AtomicWriteThroughSymlinkKeepsTheLink) {
  putFile(path("real"), "old");
  // The link's target is a relative name, so it has to be resolved from the link's own directory
  // and not from the working directory.
  ASSERT_EQ(symlink("real", path("link").c_str()), 0);
  putFile(path("link"), "new");
  struct stat info {};
  // lstat looks at the link itself, where stat would follow it. A temporary renamed onto the
  // link's name would leave a regular file here and the old text in real.
  ASSERT_EQ(lstat(path("link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(fileBytes(path("real")), textBytes("new"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"link", "real"}));
}

TEST_F(ImageIoDir, AtomicWriteFailures) {
  const Bytes bytes(100, 1);
  putFile(path("file"), "keep");
  struct Case {
    std::string target;
    std::string reason;
  };
  // The empty target comes with an empty reason, and searching for an empty string succeeds in any
  // message, so that case tests just the failure and its kind.
  const Case cases[] = {
      {path("missing/out"), "No such file or directory"},
      {path("file/out"), "Not a directory"},
      {dir_, "Is a directory"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Status s = writeFileAtomically(c.target, bytes);
    ASSERT_FALSE(s.isOk());
    EXPECT_EQ(s.error().kind, ErrorKind::kIo);
    EXPECT_NE(s.error().message.find(c.target), std::string::npos) << s.error().message;
    EXPECT_NE(s.error().message.find(c.reason), std::string::npos) << s.error().message;
  }
  // None of the failures may leave a temporary behind or change the file that stood in the way.
  EXPECT_EQ(entries(), std::vector<std::string>{"file"});
  EXPECT_EQ(fileBytes(path("file")), textBytes("keep"));
}

// A file size limit makes the write itself fail part-way, as a full disk would.
TEST_F(ImageIoDir, FailedWriteKeepsExistingTarget) {
  putFile(path("out"), "precious");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write returns an error instead, which is the path under test.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, as an ordinary process could not raise a lowered hard limit
  // again. The 10000 bytes written below pass 4096 part-way.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Status s = writeFileAtomically(path("out"), Bytes(10000, 3));
  // Limit and handler are restored before the first assertion, which could otherwise leave the
  // test early and pass both on to the tests after it.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(s.isOk());
  EXPECT_EQ(s.error().kind, ErrorKind::kIo);
  EXPECT_NE(s.error().message.find("File too large"), std::string::npos) << s.error().message;
  EXPECT_EQ(fileBytes(path("out")), textBytes("precious"));
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

// The signal arrives while the temporary is being written; the handler's call removes it.
TEST_F(ImageIoDir, InterruptedWriteRemovesTemporary) {
  putFile(path("out"), "precious");
  const std::string target = path("out");
  // The block runs in a child process, so its limit and handler do not reach other tests. The
  // write passes 4096 of its 10000 bytes, the signal arrives, and the handler removes the
  // temporary and exits with 3. If the signal did not come, the child would exit with 0 and miss
  // the expected code.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, [](int) {
          removePendingTemporaryFile();
          _exit(3);
        });
        rlimit small{};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        (void)writeFileAtomically(target, Bytes(10000, 3));
        _exit(0);
      },
      ::testing::ExitedWithCode(3), "");
  // The child worked on the same directory, so the parent can check here what it left on disk.
  EXPECT_EQ(fileBytes(path("out")), textBytes("precious"));
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
  removePendingTemporaryFile();  // nothing pending: no effect
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(ImageIoDir, DevicesAndPipesAreWrittenDirectly) {
  ASSERT_TRUE(writeFileAtomically("/dev/null", Bytes(1000, 1)).isOk());
  Status full = writeFileAtomically("/dev/full", Bytes(1000, 1));
  ASSERT_FALSE(full.isOk());
  EXPECT_EQ(full.error().kind, ErrorKind::kIo);
  EXPECT_NE(full.error().message.find("/dev/full"), std::string::npos);
  EXPECT_NE(full.error().message.find("No space left on device"), std::string::npos);
  // A temporary renamed over a device would turn its name into a regular file; both names must
  // still be character devices.
  for (const char* device : {"/dev/null", "/dev/full"}) {
    struct stat info {};
    ASSERT_EQ(stat(device, &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << device;
  }
  EXPECT_EQ(entries(), std::vector<std::string>{});

  const std::string fifo = path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes payload(200000, 9);  // more than a pipe holds at once
  Bytes received;
  // Opening a pipe waits for the other end and writing waits while it is full, so the reader has
  // to run at the same time. Its loop ends when read returns 0, which happens once the writer has
  // closed its end.
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    uint8_t chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) received.insert(received.end(), chunk, chunk + n);
    close(fd);
  });
  const Status s = writeFileAtomically(fifo, payload);
  // The join must come before received is compared, since until then the thread may still be
  // adding to it.
  reader.join();
  EXPECT_TRUE(s.isOk());
  EXPECT_EQ(received, payload);
  struct stat info {};
  // The name must still be a pipe: the bytes went through it and did not replace it with a file.
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(entries(), std::vector<std::string>{"pipe"});
}

TEST_F(ImageIoDir, ReadWholeFile) {
  std::mt19937 rng(8);
  const Bytes big = randomPixels(rng, 200001);  // several read chunks
  ASSERT_TRUE(writeFileAtomically(path("big"), big).isOk());
  EXPECT_EQ(fileBytes(path("big")), big);
  // An empty file is a success with no bytes, not an error.
  ASSERT_TRUE(writeFileAtomically(path("empty"), Bytes{}).isOk());
  EXPECT_TRUE(fileBytes(path("empty")).empty());

  Result<Bytes> missing = readWholeFile(path("nope"));
  ASSERT_FALSE(missing.isOk());
  EXPECT_EQ(missing.error().kind, ErrorKind::kIo);
  EXPECT_EQ(missing.error().message, "cannot open " + path("nope") + ": No such file or directory");
  // A directory can be opened for reading and fails only at the read, hence cannot read here where
  // the missing file gave cannot open.
  Result<Bytes> directory = readWholeFile(dir_);
  ASSERT_FALSE(directory.isOk());
  EXPECT_EQ(directory.error().message, "cannot read " + dir_ + ": Is a directory");
}

}  // namespace
}  // namespace tav
