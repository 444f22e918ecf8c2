// SPDX-License-Identifier: Apache-2.0
// Photographs as cameras and phones write them: the EXIF orientation applied to the pixels
// (JPEG APP1, PNG eXIf), and colours converted to sRGB from an ICC profile (PNG iCCP, JPEG
// APP2) that LittleCMS itself made.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/colour_profile.h"
#include "app/program_input.h"
#include "imageio/image_load.h"
#include "imageio/photo_metadata.h"
#include "picture_files.h"
#include "process_runner.h"
#include "test_support.h"

// stb_image_write's deflate, which its header declares only with the implementation.
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int length, int* outLength,
                                             int quality);

namespace tav {
namespace {

namespace fs = std::filesystem;

using testing::Bytes;

// ---- Orientation ----

// TIFF data holding one directory with the orientation entry, in either byte order.
Bytes exifTiff(int orientation, bool bigEndian, int type = 3) {
  // The result is 38 bytes: an 8-byte header, the entry count at 8, two 12-byte entries at 10 and
  // 22, and the offset of a next directory at 34. The orientation value starts at byte 30. The
  // tests below cut and patch the data at these positions, so moving a field here means changing
  // them too.
  Bytes tiff;
  auto u16 = [&](uint32_t v) {
    bigEndian ? testing::appendBe16(tiff, v) : testing::appendLe16(tiff, v);
  };
  auto u32 = [&](uint32_t v) {
    bigEndian ? testing::appendBe32(tiff, v) : testing::appendLe32(tiff, v);
  };
  testing::appendText(tiff, bigEndian ? "MM" : "II");
  u16(42);
  // The directory starts right behind the header; the low byte of this offset is byte 4 in the II
  // order, which a test below overwrites.
  u32(8);
  u16(2);
  u16(0x010F);  // Make, an ASCII entry before the one that counts
  u16(2);
  u32(4);
  testing::appendText(tiff, "Cam");
  tiff.push_back(0);
  u16(0x0112);
  u16(static_cast<uint32_t>(type));
  u32(1);
  // A value shorter than four bytes sits at the front of its field in either byte order, so the
  // 16-bit form is written first and padded behind. The 32-bit form fills the field, and under MM
  // its number lands in the last two bytes.
  if (type == 3) {
    u16(static_cast<uint32_t>(orientation));
    u16(0);
  } else {
    u32(static_cast<uint32_t>(orientation));
  }
  // A next-directory offset of zero ends the chain.
  u32(0);
  return tiff;
}

// The payload of a JPEG APP1 segment: the six-byte Exif signature, then the same TIFF data that a
// PNG eXIf chunk carries bare.
Bytes exifSegment(int orientation, bool bigEndian) {
  Bytes payload;
  // The length is given because a string built from the literal alone would stop at the first zero
  // byte and lose both of them.
  testing::appendText(payload, std::string("Exif\0\0", 6));
  const Bytes tiff = exifTiff(orientation, bigEndian);
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return payload;
}

// A 3x2 picture whose pixels are the letters a..f (as grey levels):  a b c
//                                                                    d e f
Image letters() {
  Image image;
  image.width = 3;
  image.height = 2;
  image.channels = 3;
  // Iterating over a string and not over the literal keeps the terminating zero from becoming a
  // seventh pixel.
  for (char c : std::string("abcdef")) image.pixels.insert(image.pixels.end(), 3, uint8_t(c));
  return image;
}

// Reads the first channel of each pixel, which is enough for grey levels, and separates rows with
// a slash. The text therefore shows the shape as well as the order: 3x2 gives "abc/def", while a
// quarter turn gives three rows such as "da/eb/fc".
std::string lettersOf(const Image& image) {
  std::string out;
  for (int y = 0; y < image.height; ++y) {
    if (y > 0) out += '/';
    for (int x = 0; x < image.width; ++x)
      out += static_cast<char>(image.pixels[(static_cast<size_t>(y) * image.width + x) * 3]);
  }
  return out;
}

// How each orientation shows the picture above, rows top to bottom.
const std::array<std::string, 9> kShown = {"",        "abc/def", "cba/fed", "fed/cba", "def/abc",
                                           "ad/be/cf", "da/eb/fc", "fc/eb/da", "cf/be/ad"};

// Index 0 of the table is a filler, so an orientation indexes it directly. Values outside 1 to 8
// must leave the picture as stored.
TEST(Orientation, EachOfTheEightTurnsThePictureAsExifSays) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    Image image = letters();
    applyOrientation(image, orientation);
    EXPECT_EQ(lettersOf(image), kShown[static_cast<size_t>(orientation)]);
    // Six pixels of three bytes: a turn may swap the sides but neither adds nor drops a byte.
    EXPECT_EQ(image.pixels.size(), 18u);
  }
  for (int unknown : {0, 9, -1}) {
    Image image = letters();
    applyOrientation(image, unknown);
    EXPECT_EQ(lettersOf(image), "abc/def");
  }
}

// Reads back what exifTiff writes, then damages the II form with orientation 6. Because 6 differs
// from the fallback value 1, a result of 1 shows that the entry was not taken.
TEST(Orientation, TheTiffEntryIsReadInBothByteOrdersAndWithinItsBytes) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    EXPECT_EQ(exifOrientation(exifTiff(orientation, false)), orientation);
    EXPECT_EQ(exifOrientation(exifTiff(orientation, true)), orientation);
    // With type 4 in the MM order the field holds 0, 0, 0, n. A reader that took its first two
    // bytes whatever the type would see 0 and answer 1.
    EXPECT_EQ(exifOrientation(exifTiff(orientation, true, 4)), orientation);
  }
  // Numbers outside 1 to 8 count as no orientation, even in a well-formed entry.
  EXPECT_EQ(exifOrientation(exifTiff(9, false)), 1);
  EXPECT_EQ(exifOrientation(exifTiff(0, true)), 1);
  // Cut anywhere, or with its directory pointing outside, the data gives no orientation.
  const Bytes whole = exifTiff(6, false);
  // Of the 38 bytes the last four are the next-directory offset and the two before them are
  // padding. The longest cut keeps 31 bytes, which ends between the two bytes of the value at 30
  // and 31; a cut of 32 would hold the whole value and is not tried.
  for (size_t keep = 0; keep < whole.size() - 6; ++keep)
    EXPECT_EQ(exifOrientation(Bytes(whole.begin(), whole.begin() + static_cast<long>(keep))), 1)
        << keep;
  Bytes astray = whole;
  // In the II order this turns the directory offset from 8 into 240, far beyond the 38 bytes.
  astray[4] = 0xF0;
  EXPECT_EQ(exifOrientation(astray), 1);
  Bytes manyEntries = whole;
  // The directory now claims 65535 entries, many more than the data holds. The orientation is the
  // second one and lies within the data, so it must still be found.
  manyEntries[8] = 0xFF;
  manyEntries[9] = 0xFF;
  EXPECT_EQ(exifOrientation(manyEntries), 6);
}

TEST(Orientation, PngPicturesAreLoadedAsTheyAreToBeSeen) {
  const Bytes png = testing::pngFile(letters());
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (const bool bigEndian : {false, true}) {
      SCOPED_TRACE(::testing::Message() << orientation << (bigEndian ? " MM" : " II"));
      // The eXIf chunk takes the TIFF data without the signature that exifSegment puts in front
      // for JPEG.
      const Bytes file = testing::withPngChunk(
          png, testing::pngChunk("eXIf", exifTiff(orientation, bigEndian)));
      const Result<LoadedImage> loaded = loadImageFromMemory(file);
      ASSERT_TRUE(loaded) << loaded.error().message;
      EXPECT_EQ(lettersOf(loaded->image), kShown[static_cast<size_t>(orientation)]);
      // The loader reports the orientation it found although the pixels are already turned, so a
      // caller must not apply it a second time.
      EXPECT_EQ(loaded->orientation, orientation);
    }
  }
}

// 32x16: four flat quadrants, red, green / blue, white.
Image quadrants() {
  Image image;
  image.width = 32;
  image.height = 16;
  image.channels = 3;
  // The channels are either near 20 or at least 230, so quadrantsOf can tell the colours apart at
  // 128 even after JPEG loss.
  const uint8_t colours[4][3] = {{230, 20, 20}, {20, 230, 20}, {20, 20, 230}, {240, 240, 240}};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      // The quadrants are 16x8, so their edges fall on the borders of JPEG's 8x8 blocks. For
      // example x = 20, y = 9 gives 1 * 2 + 1 = 3, white.
      const uint8_t* c = colours[(y / 8) * 2 + x / 16];
      image.pixels.insert(image.pixels.end(), c, c + 3);
    }
  return image;
}

// The quadrant (0 red, 1 green, 2 blue, 3 white) at the middle of each quarter, rows first.
std::string quadrantsOf(const Image& image) {
  std::string out;
  for (int qy = 0; qy < 2; ++qy)
    for (int qx = 0; qx < 2; ++qx) {
      // Works from the picture's own sides, so it also fits a turned one: 32 wide samples columns
      // 8 and 24, 16 wide samples 4 and 12. These points are well away from the edges, where
      // compression could mix colours.
      const int x = image.width / 4 + qx * image.width / 2;
      const int y = image.height / 4 + qy * image.height / 2;
      const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
      // White must be tested first, since it would also pass the test for red.
      out += p[0] > 128 && p[1] > 128 ? 'W' : p[0] > 128 ? 'R' : p[1] > 128 ? 'G' : 'B';
    }
  return out;
}

TEST(Orientation, JpegPicturesAreLoadedAsTheyAreToBeSeen) {
  const Bytes jpeg = testing::jpegFile(quadrants(), 95);
  // Stored RG/BW; shown as each orientation turns it (quadrants read left to right, top down).
  const std::array<std::string, 9> shown = {"",     "RGBW", "GRWB", "WBGR", "BWRG",
                                            "RBGW", "BRWG", "WGBR", "GWRB"};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const Bytes file = testing::withJpegSegment(jpeg, 0xE1, exifSegment(orientation, true));
    const Result<LoadedImage> loaded = loadImageFromMemory(file);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Orientations 5 to 8 include a quarter turn, so the stored 32x16 comes out as 16x32.
    EXPECT_EQ(loaded->image.width, orientation >= 5 ? 16 : 32);
    EXPECT_EQ(loaded->image.height, orientation >= 5 ? 32 : 16);
    EXPECT_EQ(quadrantsOf(loaded->image), shown[static_cast<size_t>(orientation)]);
  }
}

// Goes through the real program: the stored picture is 32x16, and the 16x32 in the expected line
// shows that the turn happens before compression. With no colour profile in the file, standard
// error holds nothing but the banner.
TEST(Orientation, APortraitPhotographIsCompressedStandingUp) {
  const testing::TempDir temp("tav-photo");
  ASSERT_TRUE(temp.made());
  const fs::path& dir = temp.path();
  const std::string input = (dir / "portrait.jpg").string();
  testing::writeBytes(input,
                      testing::withJpegSegment(testing::jpegFile(quadrants(), 95), 0xE1,
                                               exifSegment(6, false)));
  const test::ProcessResult result =
      test::runProcess(TAV_BINARY, {"c", input, (dir / "portrait.tav").string()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, testing::kBanner);
  EXPECT_EQ(result.standardOutput,
            "Src Image 16x32 3 channels YUV444 \nCompression completed successfully\n");
}

// ---- ICC profiles ----

// sRGB's curve, the one these test profiles share with sRGB itself.
double srgbToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double linearToSrgb(double v) {
  // A saturated colour of a wider space can come out below 0 or above 1 in linear sRGB. Clamping
  // keeps the expected level within 0 to 255, where the converted bytes have to lie as well.
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix multiply(const Matrix& a, const Matrix& b) {
  // The sums below accumulate into this matrix, so it has to start at zero.
  Matrix m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}

// The adjugate divided by the determinant, so the matrix must not be singular; the primaries used
// here form a real triangle and satisfy that.
Matrix inverse(const Matrix& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix inv{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Rows follow j and columns follow i, which builds in the transpose. Taking the indices
      // cyclically also supplies the sign of each cofactor: i = 0, j = 1 gives m[2][1] * m[0][2] -
      // m[2][2] * m[0][1], already negated.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      inv[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
    }
  return inv;
}

// The x and y chromaticities of red, green and blue. Each y is a divisor in toXyz and so must not
// be zero.
struct Primaries {
  double rx, ry, gx, gy, bx, by;
};
constexpr Primaries kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
// Shares its blue with sRGB; red and green lie further out.
constexpr Primaries kDisplayP3 = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
// Differs from sRGB in the green primary alone.
constexpr Primaries kAdobeRgb = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};

// RGB to XYZ for primaries with the D65 white point.
Matrix toXyz(const Primaries& p) {
  const double wx = 0.3127, wy = 0.3290;
  // Each column is the XYZ of one primary scaled to Y = 1, that is x / y, 1 and (1 - x - y) / y.
  // How strong each primary has to be is still open at this point.
  const Matrix columns = {{{p.rx / p.ry, p.gx / p.gy, p.bx / p.by},
                           {1, 1, 1},
                           {(1 - p.rx - p.ry) / p.ry, (1 - p.gx - p.gy) / p.gy,
                            (1 - p.bx - p.by) / p.by}}};
  const std::array<double, 3> white = {wx / wy, 1, (1 - wx - wy) / wy};
  const Matrix inv = inverse(columns);
  Matrix m{};
  // The strength s of each primary is chosen so that full red, green and blue add up to the white
  // point. RGB (1, 1, 1) then maps exactly to white.
  for (int j = 0; j < 3; ++j) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += inv[j][k] * white[k];
    for (int i = 0; i < 3; ++i) m[i][j] = columns[i][j] * s;
  }
  return m;
}

// A matrix-shaper profile as cameras embed them, made by LittleCMS: D65, the given primaries,
// and either sRGB's curve or a pure gamma.
Bytes rgbProfile(const Primaries& p, double gamma, const char* description) {
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{p.rx, p.ry, 1.0}, {p.gx, p.gy, 1.0}, {p.bx, p.by, 1.0}};
  // The parameters of LittleCMS curve type 4, in its order g, a, b, c, d: (a * v + b) ^ g from d
  // upwards and c * v below. This is the same function as srgbToLinear, so profile and expected
  // values agree.
  const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve =
      gamma > 0 ? cmsBuildGamma(nullptr, gamma) : cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
  // All three channels point at one curve, which is why it is freed once at the end and not three
  // times.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  // convertToSrgb reports this text as its description, and the program prints it, so the tests
  // compare it word for word.
  cmsMLUsetASCII(text, "en", "US", description);
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  cmsUInt32Number size = 0;
  // The first call has no buffer and just reports the size; the second one fills the buffer of
  // that size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(curve);
  return bytes;
}

Bytes greyProfile(double gamma) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  // D50 is the white of the ICC connection space, so greys stay neutral and the gamma alone
  // decides the level. The grey test can therefore work out its expected values from the curve.
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(curve);
  return bytes;
}

// What a colour of the profile's space is in sRGB, worked out from the primaries alone.
std::array<int, 3> inSrgb(const Primaries& p, double gamma, const uint8_t* rgb) {
  // Goes from the profile's linear RGB to XYZ and on to linear sRGB. Both matrices use the same
  // D65 white, so no adaptation between whites is needed and equal channels stay equal.
  const Matrix m = multiply(inverse(toXyz(kSrgb)), toXyz(p));
  std::array<double, 3> linear{};
  for (int c = 0; c < 3; ++c)
    linear[c] = gamma > 0 ? std::pow(rgb[c] / 255.0, gamma) : srgbToLinear(rgb[c] / 255.0);
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    for (int k = 0; k < 3; ++k) v += m[i][k] * linear[k];
    out[i] = static_cast<int>(std::lround(255 * linearToSrgb(v)));
  }
  return out;
}

Bytes iccpChunk(const Bytes& profile) {
  Bytes data;
  // Six letters of profile name, the zero that ends it, and a zero byte for the compression
  // method, deflate. The explicit length keeps both zeros.
  testing::appendText(data, std::string("camera\0\0", 8));
  int size = 0;
  unsigned char* packed =
      stbi_zlib_compress(const_cast<unsigned char*>(profile.data()),
                         static_cast<int>(profile.size()), &size, 8);
  data.insert(data.end(), packed, packed + size);
  // The compressor hands back a malloc'ed block, which is copied into the chunk data first and
  // then released with free.
  std::free(packed);
  return testing::pngChunk("iCCP", data);
}

// The profile in APP2 segments of at most `part` bytes, in the order given (1-based).
Bytes withIccSegments(Bytes jpeg, const Bytes& profile, size_t part, std::vector<int> order = {}) {
  // Rounded up, so a shorter last part counts too: 501 to 750 bytes in parts of 250 make three.
  const int count = static_cast<int>((profile.size() + part - 1) / part);
  if (order.empty())
    for (int i = count; i >= 1; --i) order.push_back(i);  // inserted in front: reversed
  // Each segment goes in front of those before it, so the file holds them in the reverse of this
  // list: {2, 3, 1} is stored as 1, 3, 2. A number left out or repeated produces a damaged set.
  for (int sequence : order) {
    Bytes payload;
    testing::appendText(payload, std::string("ICC_PROFILE\0", 12));
    payload.push_back(static_cast<uint8_t>(sequence));
    // The count comes from the profile's size and not from the length of the list. A file made
    // from {1, 3} still announces three parts, which makes the gap detectable.
    payload.push_back(static_cast<uint8_t>(count));
    const size_t from = static_cast<size_t>(sequence - 1) * part;
    payload.insert(payload.end(), profile.begin() + static_cast<long>(from),
                   profile.begin() + static_cast<long>(std::min(profile.size(), from + part)));
    jpeg = testing::withJpegSegment(jpeg, 0xE2, payload);
  }
  return jpeg;
}

// Every colour of a coarse cube, and a few saturated ones.
Image colourCube() {
  Image image;
  image.width = 125;
  image.height = 2;
  image.channels = 3;
  // The levels are 0, 63, 127, 191 and 255, and 5 * 5 * 5 colours fill the 125 columns. The second
  // row repeats the first.
  for (int row = 0; row < 2; ++row)
    for (int r = 0; r < 5; ++r)
      for (int g = 0; g < 5; ++g)
        for (int b = 0; b < 5; ++b)
          for (int level : {r, g, b}) image.pixels.push_back(static_cast<uint8_t>(level * 255 / 4));
  return image;
}

// Compares converted pixels with values computed independently by inSrgb. Both pictures need three
// channels, because the loop steps three bytes at a time.
void expectInSrgb(const Image& converted, const Image& original, const Primaries& p,
                  double gamma) {
  // The loop indexes both pictures by the size of one, so a mismatch has to stop here. It leaves
  // this helper and not the calling test.
  ASSERT_EQ(converted.pixels.size(), original.pixels.size());
  int worst = 0;
  for (size_t i = 0; i < original.pixels.size(); i += 3) {
    const std::array<int, 3> want = inSrgb(p, gamma, &original.pixels[i]);
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(int{converted.pixels[i + c]} - want[c]));
  }
  // Two levels leave room for rounding in the profile's stored numbers and in the conversion.
  // Checking the largest difference gives one failure instead of hundreds.
  EXPECT_LE(worst, 2);
}

TEST(ColourProfiles, PngAndJpegProfilesAreTakenOutWhole) {
  const Bytes profile = rgbProfile(kDisplayP3, 0, "Display P3 (test)");
  // These bounds guarantee exactly three parts of at most 250 bytes, which the lists of part
  // numbers below rely on. A change to the profile that breaks them shows up here first.
  ASSERT_GT(profile.size(), 500u);
  ASSERT_LE(profile.size(), 750u);
  const Image cube = colourCube();
  const Result<LoadedImage> png =
      loadImageFromMemory(testing::withPngChunk(testing::pngFile(cube), iccpChunk(profile)));
  ASSERT_TRUE(png) << png.error().message;
  EXPECT_EQ(png->iccProfile, profile);
  EXPECT_EQ(png->iccProblem, "");
  EXPECT_EQ(png->image.pixels, cube.pixels);  // the loader leaves the colours to its caller
  // Three parts, in the file in order, out of order, and backwards.
  for (const std::vector<int>& order :
       {std::vector<int>{}, std::vector<int>{2, 3, 1}, std::vector<int>{1, 2, 3}}) {
    const Result<LoadedImage> jpeg =
        loadImageFromMemory(withIccSegments(testing::jpegFile(cube), profile, 250, order));
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    EXPECT_EQ(jpeg->iccProfile.size(), profile.size());
    EXPECT_EQ(jpeg->iccProfile, profile);
  }
  // A part missing, or one twice: the profile cannot be put together.
  const Result<LoadedImage> missing = loadImageFromMemory(
      withIccSegments(testing::jpegFile(cube), profile, 250, {1, 3}));
  // An unusable profile does not make the load fail: the picture arrives with an empty profile and
  // a reason in iccProblem.
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->iccProfile.empty());
  EXPECT_EQ(missing->iccProblem, "its parts do not fit together");
  const Result<LoadedImage> twice = loadImageFromMemory(
      withIccSegments(testing::jpegFile(cube), profile, 250, {1, 2, 2, 3}));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->iccProblem, "its parts do not fit together");
  const Result<LoadedImage> plain = loadImageFromMemory(testing::pngFile(cube));
  ASSERT_TRUE(plain);
  // Both fields empty means there was no profile at all, which callers can tell from one that
  // could not be used.
  EXPECT_TRUE(plain->iccProfile.empty() && plain->iccProblem.empty());
}

TEST(ColourProfiles, ColoursComeOutAsSrgb) {
  struct Case {
    const char* name;
    Primaries primaries;
    double gamma;  // 0: sRGB's curve
  };
  const Image cube = colourCube();
  // 563 / 256 is 2.19921875, the gamma that Adobe RGB profiles store as a fixed-point number.
  for (const Case& c : {Case{"Display P3", kDisplayP3, 0}, Case{"Adobe RGB", kAdobeRgb, 563 / 256.0}}) {
    SCOPED_TRACE(c.name);
    Image image = cube;
    const ProfileConversion conversion =
        convertToSrgb(image, rgbProfile(c.primaries, c.gamma, c.name), false);
    EXPECT_EQ(conversion.outcome, ProfileConversion::Outcome::kConverted) << conversion.problem;
    EXPECT_EQ(conversion.description, c.name);
    // Makes sure the colours really moved, since a small difference between the spaces could
    // otherwise hide within the tolerance.
    EXPECT_NE(image.pixels, cube.pixels);
    expectInSrgb(image, cube, c.primaries, c.gamma);
  }
  // Alpha is left as it is.
  Image rgba;
  rgba.width = 2;
  rgba.height = 1;
  rgba.channels = 4;
  rgba.pixels = {200, 100, 50, 7, 10, 200, 30, 250};
  convertToSrgb(rgba, rgbProfile(kDisplayP3, 0, "P3"), false);
  EXPECT_EQ(rgba.pixels[3], 7);
  EXPECT_EQ(rgba.pixels[7], 250);
  const uint8_t first[3] = {200, 100, 50};
  EXPECT_NEAR(rgba.pixels[0], inSrgb(kDisplayP3, 0, first)[0], 2);
}

TEST(ColourProfiles, GreyAndSrgbProfilesAndThoseThatCannotBeUsed) {
  // A grey picture with a grey profile of gamma 1.8.
  Image grey;
  grey.width = 256;
  grey.height = 1;
  grey.channels = 3;
  // The pixel in column v has level v, so its bytes start at v * 3 in the checks below.
  for (int v = 0; v < 256; ++v) grey.pixels.insert(grey.pixels.end(), 3, static_cast<uint8_t>(v));
  Image converted = grey;
  // The last argument says that the picture is grey. It cannot be told from the channel count,
  // because grey pictures are held with three channels here too.
  EXPECT_EQ(convertToSrgb(converted, greyProfile(1.8), true).outcome,
            ProfileConversion::Outcome::kConverted);
  for (int v = 0; v < 256; v += 15) {
    // For example v = 120 gives 0.4706 ^ 1.8 = 0.2575 in linear light, and sRGB's curve turns that
    // into level 139.
    const int want = static_cast<int>(std::lround(255 * linearToSrgb(std::pow(v / 255.0, 1.8))));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(converted.pixels[static_cast<size_t>(v) * 3 + c], want, 2) << v;
  }
  // sRGB itself changes nothing.
  Image same = colourCube();
  EXPECT_EQ(convertToSrgb(same, rgbProfile(kSrgb, 0, "sRGB"), false).outcome,
            ProfileConversion::Outcome::kAlreadySrgb);
  EXPECT_EQ(same.pixels, colourCube().pixels);
  // Damaged, or for other pictures: the numbers stay.
  struct Case {
    Bytes profile;
    bool greyPicture;
    std::string problem;
  };
  Bytes damaged = rgbProfile(kDisplayP3, 0, "P3");
  // Half of the profile still contains its 128-byte header but not all of its tag data. It
  // therefore opens and fails later, at the conversion, unlike the 400 equal bytes, which are no
  // profile at all.
  damaged.resize(damaged.size() / 2);
  const std::vector<Case> cases = {
      {Bytes(400, 0x41), false, "LittleCMS cannot read it"},
      {damaged, false, "LittleCMS cannot convert from it"},
      {greyProfile(2.2), false, "it is for grey pictures and this one is in colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    Image image = colourCube();
    const ProfileConversion conversion = convertToSrgb(image, c.profile, c.greyPicture);
    EXPECT_EQ(conversion.outcome, ProfileConversion::Outcome::kNotUsed);
    EXPECT_EQ(conversion.problem, c.problem);
    // An outcome of kNotUsed promises untouched pixels, so a caller can go on with the picture as
    // it is.
    EXPECT_EQ(image.pixels, colourCube().pixels);
  }
}

// Runs the program on files with usable, needless and broken profiles, then decodes its output in
// this process to see which colours were really coded.
TEST(ColourProfiles, TheProgramConvertsAndSaysSoOnStandardError) {
  const testing::TempDir dir("tav-icc");
  ASSERT_TRUE(dir.made());
  const auto at = [&](const std::string& name) { return dir.at(name); };
  // Flat patches, so that the codec at its highest quality keeps the colours.
  Image patches;
  patches.width = 64;
  patches.height = 64;
  patches.channels = 3;
  const uint8_t colours[4][3] = {{200, 60, 40}, {40, 180, 90}, {50, 70, 210}, {128, 128, 128}};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* c = colours[(y / 32) * 2 + x / 32];
      patches.pixels.insert(patches.pixels.end(), c, c + 3);
    }
  const Bytes profile = rgbProfile(kDisplayP3, 0, "Display P3 (test)");
  Bytes broken = profile;
  // Shorter than the 128-byte ICC header, so LittleCMS cannot even open it.
  broken.resize(100);
  struct Case {
    std::string name;
    Bytes file;
    std::string note;  // standard error after the banner
    bool converted;
  };
  const std::vector<Case> cases = {
      {"p3.png", testing::withPngChunk(testing::pngFile(patches), iccpChunk(profile)),
       "Colours converted to sRGB from the ICC profile \"Display P3 (test)\"\n", true},
      {"p3.jpg", withIccSegments(testing::jpegFile(patches, 100), profile, 200),
       "Colours converted to sRGB from the ICC profile \"Display P3 (test)\"\n", true},
      {"srgb.png",
       testing::withPngChunk(testing::pngFile(patches), iccpChunk(rgbProfile(kSrgb, 0, "sRGB"))),
       "", false},
      {"broken.png", testing::withPngChunk(testing::pngFile(patches), iccpChunk(broken)),
       "Warning: the picture's ICC profile is not used (LittleCMS cannot read it); its colours "
       "are coded as they are\n",
       false},
      {"parts.jpg", withIccSegments(testing::jpegFile(patches, 100), profile, 200, {1, 3}),
       "Warning: the picture's ICC profile is not used (its parts do not fit together); its "
       "colours are coded as they are\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeBytes(at(c.name), c.file);
    const test::ProcessResult result =
        test::runProcess(TAV_BINARY, {"c", "-q1000", at(c.name), at("out.tav")});
    // A profile that cannot be used is a warning and not a failure: the status stays 0 and
    // standard output is the same in all cases.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, testing::kBanner + c.note);
    EXPECT_EQ(result.standardOutput,
              "Src Image 64x64 3 channels YUV444 \nCompression completed successfully\n");
    const Result<Image> decoded = decode(testing::readBytes(at("out.tav")));
    ASSERT_TRUE(decoded);
    for (int patch = 0; patch < 4; ++patch) {
      // The middle of each 32x32 patch, away from the edges where coding could mix neighbours:
      // patch 3 is read at x = 48, y = 48.
      const size_t x = 16 + 32 * static_cast<size_t>(patch % 2);
      const size_t y = 16 + 32 * static_cast<size_t>(patch / 2);
      const uint8_t* got = &decoded->pixels[(y * 64 + x) * 3];
      const std::array<int, 3> want =
          c.converted ? inSrgb(kDisplayP3, 0, colours[patch])
                      : std::array<int, 3>{colours[patch][0], colours[patch][1], colours[patch][2]};
      // The tolerance is wider than in the conversion tests because the codec's loss, and JPEG's
      // for two of the files, comes on top of the rounding.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 4) << patch << " " << k;
    }
  }
}

}  // namespace
}  // namespace tav
