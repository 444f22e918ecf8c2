// SPDX-License-Identifier: Apache-2.0
// Writes the fuzzers' seed corpora from generated pictures: fuzz_seeds OUTPUT_DIRECTORY.
//
// OUTPUT/decode_fuzzer: codec files of both subsamplings, with and without alpha, of sizes
// from one pixel to several superblocks, each behind its option byte. OUTPUT/encode_fuzzer:
// small pictures in every format stb_image reads (PNG, BMP, TGA, JPEG, PPM/PGM, GIF, PSD,
// HDR, PIC), written by our own code, behind three option bytes. OUTPUT/command_line_fuzzer:
// argument vectors joined by zero bytes.
#include <tav/tav.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/image_write.h"
#include "imageio/test_picture.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file that can't be opened leaves the stream in its failed state, so the write does nothing and
// the result is false; one check covers both steps.
bool writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Low byte first, for TGA, BMP and GIF fields. Bits above the sixteenth are dropped, so a larger
// value has to be split by the caller: 300 (0x012C) becomes 2C 01.
void put16le(Bytes& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void put16be(Bytes& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
// High half first, each half high byte first, as the PSD and PIC headers need: 0x3F800000 becomes
// 3F 80 00 00.
void put32be(Bytes& out, uint32_t value) {
  put16be(out, value >> 16);
  put16be(out, value & 0xFFFF);
}
void putText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Pixels are interleaved rows without padding. In a picture 21 wide with 3 channels, x=2, y=1, c=1
// is index (21 + 2) * 3 + 1 = 70. Nothing is range-checked: c must be below image.channels.
uint8_t sample(const tav::Image& image, int x, int y, int c) {
  return image.pixels[(static_cast<size_t>(y) * image.width + x) * image.channels + c];
}

// The weights 2, 5 and 1 add up to 8, so white gives 2040 / 8 = 255 and the result fits a byte. It
// reads three channels, whatever the picture's alpha.
uint8_t grey(const tav::Image& image, int x, int y) {
  return static_cast<uint8_t>(
      (sample(image, x, y, 0) * 2 + sample(image, x, y, 1) * 5 + sample(image, x, y, 2)) / 8);
}

// stb_image_write's sink: appends to the Bytes it is handed.
void appendToBytes(void* context, void* data, int size) {
  // The writer may hand over one file in many pieces, so each call adds to the end and must not
  // replace what is there.
  auto* sink = static_cast<Bytes*>(context);
  sink->insert(sink->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Interleaves grey with alpha when asked; a picture without an alpha channel gets 255, fully
// opaque.
Bytes greyPlane(const tav::Image& image, bool withAlpha) {
  Bytes out;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      out.push_back(grey(image, x, y));
      if (withAlpha) out.push_back(image.channels == 4 ? sample(image, x, y, 3) : 255);
    }
  }
  return out;
}

Bytes png(const tav::Image& image, int comp) {
  // For 1 or 2 components the pixels are reduced to grey first. For 3 or 4 they are passed on
  // unchanged, so comp must then equal image.channels, or the row stride computed from it would
  // not match the data.
  Bytes pixels = comp <= 2 ? greyPlane(image, comp == 2) : image.pixels;
  Bytes out;
  stbi_write_png_to_func(appendToBytes, &out, image.width, image.height, comp, pixels.data(),
                         image.width * comp);
  return out;
}

Bytes jpeg(const tav::Image& image, int quality) {
  Bytes out;
  stbi_write_jpg_to_func(appendToBytes, &out, image.width, image.height, image.channels,
                         image.pixels.data(), quality);
  return out;
}

Bytes hdr(const tav::Image& image) {
  // Dividing by 64 spreads the samples over 0 to about 3.98, so part of them lie above 1.0, which
  // an 8-bit format could not hold.
  std::vector<float> linear;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c) linear.push_back(sample(image, x, y, c) / 64.0f);
  Bytes out;
  stbi_write_hdr_to_func(appendToBytes, &out, image.width, image.height, 3, linear.data());
  return out;
}

// Run-length TGA through stb_image_write, and an uncompressed one by hand.
Bytes tgaRle(const tav::Image& image) {
  Bytes out;
  stbi_write_tga_to_func(appendToBytes, &out, image.width, image.height, image.channels,
                         image.pixels.data());
  return out;
}

Bytes tgaPlain(const tav::Image& image) {
  // These 12 fixed bytes, with the width, height, depth and descriptor below, make up the 18-byte
  // header; the pixels follow it directly.
  Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put16le(out, static_cast<unsigned>(image.width));
  put16le(out, static_cast<unsigned>(image.height));
  out.push_back(static_cast<uint8_t>(8 * image.channels));
  out.push_back(image.channels == 4 ? 0x28 : 0x20);  // top-left origin, alpha bits
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // TGA stores blue first, so channels 2, 1, 0 are written in that order. Rows go from the top
      // down to agree with the origin bit set in the descriptor.
      out.push_back(sample(image, x, y, 2));
      out.push_back(sample(image, x, y, 1));
      out.push_back(sample(image, x, y, 0));
      if (image.channels == 4) out.push_back(sample(image, x, y, 3));
    }
  return out;
}

// 3-3-2 palette index: enough for a seed, and the same rule in GIF and BMP.
uint8_t paletteIndex(const tav::Image& image, int x, int y) {
  // Red keeps its top three bits in place, green's top three move to bits 4..2 and blue's top two
  // to bits 1..0. For (200, 100, 50) that is 192 | 12 | 0 = 204.
  return static_cast<uint8_t>((sample(image, x, y, 0) & 0xE0) |
                              ((sample(image, x, y, 1) >> 3) & 0x1C) |
                              (sample(image, x, y, 2) >> 6));
}
// The inverse of paletteIndex, with the dropped low bits left zero: index 204 gives (192, 96, 0),
// and index 255 gives (224, 224, 192). BMP wants blue first and a fourth padding byte per entry,
// GIF plain RGB triples.
void putPaletteColour(Bytes& out, int index, bool bgr, bool padded) {
  const uint8_t r = static_cast<uint8_t>(index & 0xE0);
  const uint8_t g = static_cast<uint8_t>((index & 0x1C) << 3);
  const uint8_t b = static_cast<uint8_t>((index & 0x03) << 6);
  if (bgr) {
    out.insert(out.end(), {b, g, r});
  } else {
    out.insert(out.end(), {r, g, b});
  }
  if (padded) out.push_back(0);
}

Bytes bmpPaletted(const tav::Image& image) {
  // BMP rows are padded to a multiple of four bytes, so 21 pixels take 24. The pixels start after
  // the 14-byte and 40-byte headers and 256 four-byte palette entries, at 1078.
  const uint32_t rowBytes = (static_cast<uint32_t>(image.width) + 3) / 4 * 4;
  const uint32_t offset = 54 + 256 * 4;
  Bytes out = {'B', 'M'};
  const uint32_t fileSize = offset + rowBytes * static_cast<uint32_t>(image.height);
  // The 32-bit fields are written as two 16-bit halves, low half first. Where the high half is a
  // plain 0, the value must stay below 65536, which holds for width, height and offset here.
  put16le(out, fileSize & 0xFFFF);
  put16le(out, fileSize >> 16);
  put16le(out, 0);
  put16le(out, 0);
  put16le(out, offset);
  put16le(out, 0);
  put16le(out, 40);
  put16le(out, 0);
  put16le(out, static_cast<unsigned>(image.width));
  put16le(out, 0);
  put16le(out, static_cast<unsigned>(image.height));
  put16le(out, 0);
  put16le(out, 1);
  put16le(out, 8);
  // 30 bytes are written so far; the 24 zeros complete the info header. They mean no compression
  // and, for the colour count, the full table of 256 entries.
  out.resize(54, 0);
  for (int i = 0; i < 256; ++i) putPaletteColour(out, i, true, true);
  // A positive height in the header means the bottom row comes first, so the rows are walked
  // backwards.
  for (int y = image.height - 1; y >= 0; --y) {
    for (int x = 0; x < image.width; ++x) out.push_back(paletteIndex(image, x, y));
    out.resize(out.size() + rowBytes - static_cast<uint32_t>(image.width), 0);
  }
  return out;
}

Bytes pnm(const tav::Image& image, bool colour, bool sixteenBits) {
  Bytes out;
  // The comment line makes a reader go through its comment skipping. Exactly one newline may
  // follow the maximum value, as the samples begin right after it.
  putText(out, std::string(colour ? "P6" : "P5") + "\n# seed\n" + std::to_string(image.width) +
                   " " + std::to_string(image.height) + "\n" + (sixteenBits ? "65535" : "255") +
                   "\n");
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < (colour ? 3 : 1); ++c) {
        const uint8_t value = colour ? sample(image, x, y, c) : grey(image, x, y);
        out.push_back(value);
        // Writing the byte twice multiplies it by 257, so 255 becomes 65535 and the full range is
        // kept; it also makes the byte order irrelevant.
        if (sixteenBits) out.push_back(value);
      }
  return out;
}

// GIF with 8-bit LZW codes of fixed width 9: a clear code before every 254 pixels keeps the
// code table from ever growing, so no dictionary is needed.
Bytes gif(const tav::Image& image, bool transparency) {
  Bytes out;
  putText(out, "GIF89a");
  put16le(out, static_cast<unsigned>(image.width));
  put16le(out, static_cast<unsigned>(image.height));
  out.insert(out.end(), {0xF7, 0, 0});  // global table of 256 colours
  for (int i = 0; i < 256; ++i) putPaletteColour(out, i, false, false);
  if (transparency) out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, 0, 0});  // index 0 clear
  out.push_back(0x2C);
  put16le(out, 0);
  put16le(out, 0);
  put16le(out, static_cast<unsigned>(image.width));
  put16le(out, static_cast<unsigned>(image.height));
  out.push_back(0);
  out.push_back(8);  // minimum code size

  Bytes packed;
  uint32_t bits = 0;
  int bitCount = 0;
  // Packs codes from the lowest bit up. At most 7 bits are left over between calls, so 16 are held
  // at once. The opening clear code 256 emits 00 and leaves one set bit; pixel 204 then gives 409,
  // which emits 99 and leaves two bits.
  const auto code = [&](unsigned value) {
    bits |= value << bitCount;
    bitCount += 9;
    while (bitCount >= 8) {
      packed.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      bitCount -= 8;
    }
  };
  int sinceClear = 0;
  code(256);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // A decoder adds a table entry for each code after the first one since a clear, from 258 on.
      // After 254 pixels the last is 510, still short of the point where codes widen to 10 bits.
      // Without the clear, the reader would change width while this writer stays at 9.
      if (sinceClear == 254) {
        code(256);
        sinceClear = 0;
      }
      code(paletteIndex(image, x, y));
      ++sinceClear;
    }
  // 257 is the end code, one above the clear code. The bits that don't fill a byte are then
  // flushed with zeros above them.
  code(257);
  if (bitCount > 0) packed.push_back(static_cast<uint8_t>(bits));
  // A sub-block's length is a single byte, so the stream is cut at 255. The 40x9 picture needs 363
  // codes, or 409 bytes: one block of 255 and one of 154. The zero length after the loop ends the
  // chain.
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t length = std::min<size_t>(255, packed.size() - at);
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
               packed.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

// Photoshop file, planar, raw or PackBits (literal runs only). With alpha the colours are
// laid over white, as Photoshop stores them: stb_image removes that matte, and on colours
// below 255 x (1 - alpha) it converts out-of-range floats (fuzz/stb-findings/README.md).
Bytes psd(const tav::Image& image, bool packBits) {
  // Alpha 0 gives white and alpha 255 the colour itself; value 100 at alpha 128 gives 255 - 155 *
  // 128 / 255 = 178. The alpha channel is stored as it is.
  const auto stored = [&](int x, int y, int c) {
    const int value = sample(image, x, y, c);
    if (image.channels != 4 || c == 3) return static_cast<uint8_t>(value);
    const int alpha = sample(image, x, y, 3);
    return static_cast<uint8_t>(255 - (255 - value) * alpha / 255);
  };
  Bytes out;
  putText(out, "8BPS");
  put16be(out, 1);
  out.resize(out.size() + 6, 0);
  put16be(out, static_cast<unsigned>(image.channels));
  put32be(out, static_cast<uint32_t>(image.height));
  put32be(out, static_cast<uint32_t>(image.width));
  put16be(out, 8);
  put16be(out, 3);  // RGB
  put32be(out, 0);  // colour mode data, image resources, layers: none
  put32be(out, 0);
  put32be(out, 0);
  put16be(out, packBits ? 1 : 0);
  if (!packBits) {
    for (int c = 0; c < image.channels; ++c)
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) out.push_back(stored(x, y, c));
    return out;
  }
  // The packed lengths of all rows in all channels come before any row data, so the rows are built
  // first and written afterwards.
  std::vector<Bytes> rows;
  for (int c = 0; c < image.channels; ++c)
    for (int y = 0; y < image.height; ++y) {
      Bytes row;
      for (int x = 0; x < image.width; x += 128) {
        const int count = std::min(128, image.width - x);
        // A literal run's header is its length less one, and 128 is the longest it can state. A
        // row of 21 pixels becomes the byte 20 and 21 samples, 22 bytes in all.
        row.push_back(static_cast<uint8_t>(count - 1));
        for (int i = 0; i < count; ++i) row.push_back(stored(x + i, y, c));
      }
      rows.push_back(row);
    }
  for (const Bytes& row : rows) put16be(out, static_cast<unsigned>(row.size()));
  for (const Bytes& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// Softimage PIC: one uncompressed RGB packet, and with alpha a mixed run-length packet.
Bytes pic(const tav::Image& image) {
  Bytes out = {0x53, 0x80, 0xF6, 0x34};
  out.resize(out.size() + 84, 0);  // version and comment
  putText(out, "PICT");
  put16be(out, static_cast<unsigned>(image.width));
  put16be(out, static_cast<unsigned>(image.height));
  put32be(out, 0x3F800000);  // aspect ratio 1.0
  put16be(out, 3);           // both fields
  put16be(out, 0);
  const bool alpha = image.channels == 4;
  // The first byte of each packet description says whether another follows, so it is 1 only when
  // the alpha packet is added.
  out.insert(out.end(), {static_cast<uint8_t>(alpha ? 1 : 0), 8, 0, 0xE0});
  if (alpha) out.insert(out.end(), {0, 8, 2, 0x10});
  // Each scanline holds its packets one after the other: all its RGB samples, then its alpha runs.
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c) out.push_back(sample(image, x, y, c));
    if (!alpha) continue;
    for (int x = 0; x < image.width;) {
      int same = 1;
      while (x + same < image.width && same < 127 &&
             sample(image, x + same, y, 3) == sample(image, x, y, 3))
        ++same;
      if (same >= 2) {
        // Runs of 2 to 127 equal values are coded as 129 to 254, so five become 132. The byte 128
        // would announce a 16-bit count instead, and bytes below it literals; a lone value
        // therefore uses 0, a literal of one.
        out.push_back(static_cast<uint8_t>(same + 127));
        out.push_back(sample(image, x, y, 3));
      } else {
        out.push_back(0);
        out.push_back(sample(image, x, y, 3));
      }
      x += same >= 2 ? same : 1;
    }
  }
  return out;
}

Bytes withOptions(uint8_t qualityHigh, uint8_t qualityLow, uint8_t flags, const Bytes& body) {
  Bytes out(body.size() + 3);
  out[0] = qualityHigh;
  out[1] = qualityLow;
  out[2] = flags;
  std::copy(body.begin(), body.end(), out.begin() + 3);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 1;
  }
  const fs::path root = argv[1];
  const fs::path decodeDir = root / "decode_fuzzer";
  const fs::path encodeDir = root / "encode_fuzzer";
  const fs::path cliDir = root / "command_line_fuzzer";
  std::error_code error;
  // The error is not looked at here: a folder that can't be made shows up when save fails to write
  // into it.
  for (const fs::path& dir : {decodeDir, encodeDir, cliDir}) fs::create_directories(dir, error);
  int written = 0;
  bool ok = true;
  const auto save = [&](const fs::path& path, const Bytes& bytes) {
    // The write stands before `&& ok`, so an earlier failure doesn't stop later seeds from being
    // written. An empty result, as from an encoder that failed, counts as a failure and makes no
    // file.
    ok = !bytes.empty() && writeFile(path, bytes) && ok;
    ++written;
  };

  // Codec files: size classes from one pixel to several superblocks, smooth enough at the
  // larger sizes for 16x16 to 64x64 blocks and repeats.
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1}, {5, 3}, {17, 9}, {33, 20}, {64, 64}, {70, 10}, {130, 66}};
  const int qualities[] = {1, 60, 200, 700, 1000};
  int index = 0;
  for (const Size size : sizes)
    for (const bool subsampling : {false, true})
      for (const bool alpha : {false, true}) {
        const tav::Image picture =
            tav::makeTestPicture(size.width, size.height, alpha, static_cast<uint32_t>(index + 7));
        const int quality = size.width > 100 ? 60 : qualities[index % 5];
        const tav::Result<Bytes> file =
            tav::encode(picture, tav::EncodeOptions{quality, subsampling, index % 5});
        if (!file) {
          // One failed encode makes the exit status non-zero, but the remaining combinations are
          // still tried.
          ok = false;
          continue;
        }
        // Cycles through all values of the low three bits; index 13, for one, gives 5.
        Bytes input = {static_cast<uint8_t>(index % 8)};  // post-filter and thread choices
        input.insert(input.end(), file->begin(), file->end());
        save(decodeDir / ("tav-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                          (subsampling ? "-420" : "-444") + (alpha ? "-alpha" : "")),
             input);
        ++index;
      }

  // Pictures in every input format.
  const tav::Image rgb = tav::makeTestPicture(21, 13, false, 3);
  const tav::Image rgba = tav::makeTestPicture(21, 13, true, 4);
  const tav::Image wide = tav::makeTestPicture(40, 9, false, 5);  // HDR rows long enough for RLE
  const tav::Image wideAlpha = tav::makeTestPicture(40, 9, true, 6);
  const struct {
    const char* name;
    Bytes bytes;
  } pictures[] = {
      {"grey.png", png(rgb, 1)},
      {"grey-alpha.png", png(rgba, 2)},
      {"rgb.png", png(rgb, 3)},
      {"rgba.png", png(rgba, 4)},
      {"rgb.bmp", tav::encodeBmp(rgb.pixels.data(), rgb.width, rgb.height, 3, false)},
      {"rgba.bmp", tav::encodeBmp(rgba.pixels.data(), rgba.width, rgba.height, 4, true)},
      {"palette.bmp", bmpPaletted(rgb)},
      {"rle.tga", tgaRle(wideAlpha)},
      {"plain.tga", tgaPlain(rgb)},
      {"plain-alpha.tga", tgaPlain(rgba)},
      {"q90.jpg", jpeg(rgb, 90)},
      {"q20.jpg", jpeg(wide, 20)},
      {"rgb.ppm", pnm(rgb, true, false)},
      {"rgb16.ppm", pnm(rgb, true, true)},
      {"grey.pgm", pnm(rgb, false, false)},
      {"palette.gif", gif(wide, false)},
      {"transparent.gif", gif(rgb, true)},
      {"raw.psd", psd(rgb, false)},
      {"packbits-alpha.psd", psd(rgba, true)},
      {"flat.hdr", hdr(rgb)},
      {"rle.hdr", hdr(wide)},
      {"rgb.pic", pic(rgb)},
      {"rgba.pic", pic(rgba)},
  };
  index = 0;
  for (const auto& picture : pictures) {
    // Qualities across the range, both subsamplings, every matrix.
    const unsigned quality = static_cast<unsigned>(qualities[index % 5]) - 1;
    // Bit 0 alternates with the index and the bits above it hold 0 to 4. At index 8 the flags are
    // 0 | 3 << 1 = 6, and the quality, stored as one less, is 699: bytes 02 and BB.
    const auto flags = static_cast<uint8_t>((index & 1) | ((index % 5) << 1));
    save(encodeDir / picture.name,
         withOptions(static_cast<uint8_t>(quality >> 8), static_cast<uint8_t>(quality), flags,
                     picture.bytes));
    ++index;
  }
  // Raw pixels, three and four channels.
  save(encodeDir / "raw-rgb",
       withOptions(0, 199, 0x80, Bytes(rgb.pixels.begin(), rgb.pixels.end())));
  {
    Bytes raw = {20};
    raw.insert(raw.end(), rgba.pixels.begin(), rgba.pixels.end());
    save(encodeDir / "raw-rgba", withOptions(0, 99, 0xC1, raw));
  }

  // Command lines.
  const std::vector<std::vector<std::string>> lines = {
      {"c", "-q50", "-s", "-y2", "in.png", "out.tav"},
      {"compress", "-Q1500", "-S", "-Y7", "a", "b"},
      {"c", "-q 42", "-y-3", "a", "b", "extra"},
      {"c", "-q99999999999999999999", "a", "b"},
      {"d", "-f", "in.tav", "out.bmp"},
      {"d", "-", "a", "b"},
      {"v", "-f", "out.png"},
      {"x", "a", "b"},
      {"c", "a"},
  };
  index = 0;
  for (const auto& line : lines) {
    Bytes joined;
    for (size_t i = 0; i < line.size(); ++i) {
      // The zero byte only separates: {"c", "a"} becomes three bytes with no zero at the end. An
      // argument with a space in it stays one argument.
      if (i > 0) joined.push_back(0);
      putText(joined, line[i]);
    }
    save(cliDir / ("line-" + std::to_string(index++)), joined);
  }

  std::printf("%d seeds in %s\n", written, root.c_str());
  return ok ? 0 : 1;
}
