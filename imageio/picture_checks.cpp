// SPDX-License-Identifier: Apache-2.0
// Picture headers read as stb_image v2.27 reads them, and the data they claim measured before
// decoding: stb_image fills a file that ends early with zeros (or, for PNM, TGA and flat HDR,
// leaves the missing part of its buffer as it was), and allocates the whole picture first.
#include "imageio/picture_checks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/ascii_pixmap.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace tav {
namespace {

// stb_image's reader of a memory buffer: past the end every byte reads as 0 and the position
// stays; a skip may go past the end, and a negative one goes to the end.
class StbReader {
 public:
  explicit StbReader(std::span<const uint8_t> bytes, uint64_t at = 0) : bytes_(bytes), pos_(at) {}

  uint32_t get8() {
    if (pos_ < bytes_.size()) return bytes_[static_cast<size_t>(pos_++)];
    return 0;
  }
  uint32_t get16le() {
    const uint32_t low = get8();
    return low | (get8() << 8);
  }
  uint32_t get16be() {
    const uint32_t high = get8();
    return (high << 8) | get8();
  }
  uint32_t get32le() {
    const uint32_t low = get16le();
    return low | (get16le() << 16);
  }
  uint32_t get32be() {
    const uint32_t high = get16be();
    return (high << 16) | get16be();
  }
  // stbi__skip takes an int.
  void skip(int64_t count) {
    if (count < 0) {
      pos_ = bytes_.size();
    } else {
      pos_ += static_cast<uint64_t>(count);
    }
  }
  void skipInt(uint32_t count) { skip(static_cast<int32_t>(count)); }
  bool atEof() const { return pos_ >= bytes_.size(); }
  bool pastEnd() const { return pos_ > bytes_.size(); }
  uint64_t pos() const { return pos_; }
  uint64_t left() const { return atEof() ? 0 : bytes_.size() - pos_; }
  uint64_t size() const { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t pos_;
};

// Products of claimed sizes, which a hostile header may make as large as it likes.
uint64_t times(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}
uint64_t plus(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

std::string size(uint64_t width, uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

Error cutShort(const std::string& format, uint64_t have, uint64_t need) {
  return Error{ErrorKind::kDamaged, format + " file cut short: " + std::to_string(have) + " of " +
                                        std::to_string(need) + " bytes of pixel data"};
}

Error endsEarly(const std::string& format, const std::string& what) {
  return Error{ErrorKind::kDamaged, format + " file cut short: " + what};
}

Error cannotHold(const std::string& format, uint64_t fileBytes, uint64_t width, uint64_t height) {
  return Error{ErrorKind::kDamaged, format + " file of " + std::to_string(fileBytes) +
                                        " bytes cannot hold a picture of " + size(width, height)};
}

PictureExamination claimed(const char* format, uint64_t width, uint64_t height) {
  PictureExamination exam;
  exam.claim = PictureClaim{format, width, height};
  return exam;
}

// The data from the reader's position on must hold `need` bytes.
Status holds(const char* format, const StbReader& reader, uint64_t need) {
  if (reader.left() < need) return cutShort(format, reader.left(), need);
  return Status::ok();
}

bool startsWith(std::span<const uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin(),
                    [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

// ---- PNM (binary P5, P6; ASCII P2, P3) ----

bool isPnmSpace(uint32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// stbi__pnm_skip_whitespace and stbi__pnm_getinteger, which look at the end of the file
// before each character they take. Numbers saturate: a claim beyond 2^40 is refused anyway.
void pnmSkipWhitespace(StbReader& r, uint32_t& c) {
  for (;;) {
    while (!r.atEof() && isPnmSpace(c)) c = r.get8();
    if (r.atEof() || c != '#') break;
    while (!r.atEof() && c != '\n' && c != '\r') c = r.get8();
  }
}

uint64_t pnmInteger(StbReader& r, uint32_t& c) {
  uint64_t value = 0;
  while (!r.atEof() && c >= '0' && c <= '9') {
    value = std::min<uint64_t>(value * 10 + (c - '0'), uint64_t{1} << 40);
    c = r.get8();
  }
  return value;
}

PictureExamination examineBinaryPnm(std::span<const uint8_t> bytes) {
  StbReader r(bytes, 2);
  const int components = bytes[1] == '6' ? 3 : 1;
  uint32_t c = r.get8();
  pnmSkipWhitespace(r, c);
  const uint64_t width = pnmInteger(r, c);
  pnmSkipWhitespace(r, c);
  const uint64_t height = pnmInteger(r, c);
  pnmSkipWhitespace(r, c);
  const uint64_t maximum = pnmInteger(r, c);
  if (maximum > 65535) return {};  // refused by stb_image
  PictureExamination exam = claimed("PNM", width, height);
  // The samples start right after the character that ended the maximum.
  const uint64_t sampleBytes = maximum > 255 ? 2 : 1;
  exam.data = holds("PNM", r, times(times(width, height), components * sampleBytes));
  return exam;
}

// The ASCII forms: at least one digit and one blank per sample but the last.
// decodeAsciiPixmap reads the samples.
PictureExamination examineAsciiPnm(std::span<const uint8_t> bytes) {
  if (bytes.size() < 3 || !isPnmSpace(bytes[2])) return {};  // not a PNM: left to stb_image
  PictureExamination exam;
  exam.asciiPixmap = true;
  const std::optional<AsciiPixmapHeader> header = readAsciiPixmapHeader(bytes);
  if (!header) {
    exam.data = Error{ErrorKind::kDamaged, "PNM header is incomplete"};
    return exam;
  }
  exam.claim = PictureClaim{"PNM", header->width, header->height};
  if (header->maximum < 1 || header->maximum > 65535) {
    exam.data = Error{ErrorKind::kDamaged, "PNM maximum value " + std::to_string(header->maximum) +
                                               " is not within 1..65535"};
    return exam;
  }
  const uint64_t samples = times(times(header->width, header->height), header->channels);
  if (samples > 0 && bytes.size() - header->samplesAt < times(samples, 2) - 1)
    exam.data = cannotHold("PNM", bytes.size(), header->width, header->height);
  return exam;
}

// ---- BMP ----

PictureExamination examineBmp(std::span<const uint8_t> bytes) {
  StbReader r(bytes, 2);
  r.skip(8);  // file size, two reserved fields
  const int64_t offset = static_cast<int32_t>(r.get32le());
  const uint32_t headerSize = r.get32le();
  int64_t extraRead = 14;
  if (offset < 0) return {};
  uint32_t width = 0;
  uint32_t rawHeight = 0;
  if (headerSize == 12) {
    width = r.get16le();
    rawHeight = r.get16le();
  } else {
    width = r.get32le();
    rawHeight = r.get32le();
  }
  // stb_image turns a negative height (rows top down) into its magnitude.
  const uint64_t height = headerSize == 12
                              ? rawHeight
                              : static_cast<uint64_t>(std::llabs(static_cast<int32_t>(rawHeight)));
  PictureExamination exam = claimed("BMP", width, height);
  if (r.get16le() != 1) return exam;  // planes: refused by stb_image
  const uint32_t bpp = r.get16le();
  if (headerSize != 12) {
    const int32_t compression = static_cast<int32_t>(r.get32le());
    if (compression == 1 || compression == 2 || compression >= 4) return exam;
    if (compression == 3 && bpp != 16 && bpp != 32) return exam;
    r.skip(20);
    if (headerSize == 40 || headerSize == 56) {
      if (headerSize == 56) r.skip(16);
      if (bpp == 16 || bpp == 32) {
        if (compression == 3) {
          const uint32_t red = r.get32le();
          const uint32_t green = r.get32le();
          const uint32_t blue = r.get32le();
          extraRead += 12;
          if (red == green && green == blue) return exam;
        } else if (compression != 0) {
          return exam;
        }
      }
    } else {
      r.skip(16 + 4 + 48 + (headerSize == 124 ? 16 : 0));
    }
  }
  const uint64_t headerEnd = r.pos();
  int64_t paletteSize = 0;
  if (headerSize == 12) {
    if (bpp < 24) paletteSize = (offset - extraRead - 24) / 3;
  } else if (bpp < 16) {
    paletteSize = (offset - extraRead - headerSize) >> 2;
  }
  if (paletteSize == 0 && static_cast<uint64_t>(offset) != headerEnd) return exam;

  uint64_t rowBytes = 0;
  uint64_t dataStart = 0;
  uint64_t pad = 0;
  if (bpp < 16) {
    if (paletteSize == 0 || paletteSize > 256) return exam;
    if (bpp == 1) {
      rowBytes = (uint64_t{width} + 7) >> 3;
    } else if (bpp == 4) {
      rowBytes = (uint64_t{width} + 1) >> 1;
    } else if (bpp == 8) {
      rowBytes = width;
    } else {
      return exam;
    }
    pad = (4 - rowBytes % 4) % 4;
    const uint64_t afterPalette =
        headerEnd + static_cast<uint64_t>(paletteSize) * (headerSize == 12 ? 3 : 4);
    dataStart = static_cast<uint64_t>(offset) >= afterPalette ? static_cast<uint64_t>(offset)
                                                              : bytes.size();
  } else {
    const uint64_t pixelBytes = bpp == 24 ? 3 : bpp == 16 ? 2 : 4;
    rowBytes = times(width, pixelBytes);
    if (bpp == 24 || bpp == 16) pad = (4 - rowBytes % 4) % 4;
    dataStart =
        static_cast<uint64_t>(offset) >= headerEnd ? static_cast<uint64_t>(offset) : bytes.size();
  }
  // The padding of the last row is never read.
  const uint64_t need = height == 0 ? 0 : plus(times(rowBytes + pad, height - 1), rowBytes);
  exam.data = holds("BMP", StbReader(bytes, dataStart), need);
  return exam;
}

// ---- GIF ----

// LZW codes of b bits name strings of at most 2^b pixels, and b is at most 12: no GIF data can
// give more than 4096 pixels per 12 bits.
constexpr uint64_t kGifPixelsPerByte = 4096 * 8 / 12 + 1;

// The first frame's LZW data, walked as stbi__process_gif_raster reads it but keeping only the
// length of each code's string: how many pixels it gives, and whether its blocks are all there.
// False from `complete` when stb_image would refuse the data on its own.
struct GifRaster {
  bool known = true;     // false: the codes break LZW (or the code size is above 12)
  bool complete = true;  // the sub-blocks, up to their terminator, are in the file
  uint64_t pixels = 0;
};

GifRaster walkGifRaster(StbReader& r, uint64_t framePixels) {
  GifRaster raster;
  const uint32_t minimumCodeSize = r.get8();
  if (minimumCodeSize > 12) {
    raster.known = false;
    return raster;
  }
  const int32_t clear = 1 << minimumCodeSize;
  std::vector<uint16_t> lengths(8192, 0);
  for (int32_t code = 0; code < clear; ++code) lengths[static_cast<size_t>(code)] = 1;
  bool first = true;
  int32_t codeSize = static_cast<int32_t>(minimumCodeSize) + 1;
  int32_t codeMask = (1 << codeSize) - 1;
  int32_t available = clear + 2;
  int32_t oldCode = -1;
  uint32_t bits = 0;
  int32_t validBits = 0;
  uint32_t blockLeft = 0;
  // The rest of the blocks, skipped as stb_image skips them after the end code.
  auto skipBlocks = [&](uint32_t left) {
    r.skip(left);
    for (;;) {
      if (r.atEof()) {
        raster.complete = false;
        return;
      }
      const uint32_t length = r.get8();
      if (length == 0) return;
      r.skip(length);
    }
  };
  for (;;) {
    if (validBits < codeSize) {
      if (blockLeft == 0) {
        if (r.atEof()) {
          raster.complete = false;
          return raster;
        }
        blockLeft = r.get8();
        if (blockLeft == 0) return raster;
      }
      --blockLeft;
      if (r.atEof()) {
        raster.complete = false;
        return raster;
      }
      bits |= r.get8() << validBits;
      validBits += 8;
      continue;
    }
    const int32_t code = static_cast<int32_t>(bits & static_cast<uint32_t>(codeMask));
    bits >>= codeSize;
    validBits -= codeSize;
    if (code == clear) {
      codeSize = static_cast<int32_t>(minimumCodeSize) + 1;
      codeMask = (1 << codeSize) - 1;
      available = clear + 2;
      oldCode = -1;
      first = false;
    } else if (code == clear + 1) {
      skipBlocks(blockLeft);
      return raster;
    } else if (code <= available) {
      if (first) {
        raster.known = false;
        return raster;
      }
      if (oldCode >= 0) {
        if (available + 1 > 8192) {
          raster.known = false;
          return raster;
        }
        const uint32_t grown = lengths[static_cast<size_t>(oldCode)] + 1u;
        lengths[static_cast<size_t>(available++)] = static_cast<uint16_t>(std::min(grown, 8192u));
      } else if (code == available) {
        raster.known = false;
        return raster;
      }
      raster.pixels += lengths[static_cast<size_t>(code)];
      if (raster.pixels >= framePixels) {
        // The frame is full: stb_image decodes the rest without writing it.
        raster.pixels = framePixels;
        skipBlocks(blockLeft);
        return raster;
      }
      if ((available & codeMask) == 0 && available <= 0x0FFF) {
        ++codeSize;
        codeMask = (1 << codeSize) - 1;
      }
      oldCode = code;
    } else {
      raster.known = false;
      return raster;
    }
  }
}

PictureExamination examineGif(std::span<const uint8_t> bytes) {
  StbReader r(bytes, 6);
  const uint64_t width = r.get16le();
  const uint64_t height = r.get16le();
  const uint32_t flags = r.get8();
  r.skip(2);  // background colour, aspect ratio
  PictureExamination exam = claimed("GIF", width, height);
  // stb_image allocates and clears the screen before it reads any further, so whatever it
  // would refuse afterwards is refused here first.
  auto damaged = [&](const std::string& what) {
    exam.data = Error{ErrorKind::kDamaged, "GIF file damaged: " + what};
    return exam;
  };
  // The screen is filled from the first frame; what the frame leaves is background. A screen
  // larger than all of the file's bytes could fill is a claim, not a picture.
  if (times(width, height) > times(bytes.size(), kGifPixelsPerByte)) {
    exam.data = cannotHold("GIF", bytes.size(), width, height);
    return exam;
  }
  if (flags & 0x80) r.skip(3 * (2 << (flags & 7)));
  for (;;) {
    if (r.atEof()) {
      exam.data = endsEarly("GIF", "it ends before its first image");
      return exam;
    }
    const uint32_t tag = r.get8();
    if (tag == 0x2C) {
      const uint64_t x = r.get16le();
      const uint64_t y = r.get16le();
      const uint64_t frameWidth = r.get16le();
      const uint64_t frameHeight = r.get16le();
      if (x + frameWidth > width || y + frameHeight > height)
        return damaged("its first frame reaches outside the screen");
      const uint32_t localFlags = r.get8();
      if (localFlags & 0x80) {
        r.skip(3 * (2 << (localFlags & 7)));
      } else if (!(flags & 0x80)) {
        return damaged("no colour table");
      }
      const uint64_t framePixels = frameWidth == 0 ? 0 : frameWidth * frameHeight;
      const GifRaster raster = walkGifRaster(r, framePixels);
      if (!raster.known) return damaged("its image data breaks LZW coding");
      if (!raster.complete) {
        exam.data = endsEarly("GIF", "its image data ends early");
      } else if (raster.pixels < framePixels) {
        exam.data = endsEarly("GIF", "its image data ends after " + std::to_string(raster.pixels) +
                                         " of " + std::to_string(framePixels) + " pixels");
      }
      return exam;
    }
    if (tag == 0x21) {
      const uint32_t extension = r.get8();
      if (extension == 0xF9) {
        const uint32_t length = r.get8();
        if (length != 4) {
          r.skip(length);  // and the blocks that follow are taken for tags
          continue;
        }
        r.skip(4);
      }
      for (;;) {
        if (r.atEof()) break;  // the next tag reads past the end
        const uint32_t length = r.get8();
        if (length == 0) break;
        r.skip(length);
      }
      continue;
    }
    if (tag == 0x3B) {
      exam.data = Error{ErrorKind::kDamaged, "GIF file holds no image"};
      return exam;
    }
    return damaged("a block of unknown kind " + std::to_string(tag));
  }
}

// ---- PSD ----

PictureExamination examinePsd(std::span<const uint8_t> bytes) {
  StbReader r(bytes, 4);
  if (r.get16be() != 1) return {};
  r.skip(6);
  const uint32_t channelCount = r.get16be();
  if (channelCount > 16) return {};
  const uint64_t height = r.get32be();
  const uint64_t width = r.get32be();
  PictureExamination exam = claimed("PSD", width, height);
  const uint32_t depth = r.get16be();
  if (depth != 8 && depth != 16) return exam;
  if (r.get16be() != 3) return exam;  // not RGB
  for (int section = 0; section < 3; ++section) r.skipInt(r.get32be());
  const uint32_t compression = r.get16be();
  if (compression > 1) return exam;
  if (channelCount == 0) {
    exam.data = cannotHold("PSD", bytes.size(), width, height);
    return exam;
  }
  // stb_image reads the first four channels.
  const uint64_t channels = std::min<uint32_t>(channelCount, 4);
  const uint64_t pixels = times(width, height);
  if (compression == 0) {
    exam.data = holds("PSD", r, times(times(pixels, channels), depth / 8));
    return exam;
  }
  r.skip(static_cast<int64_t>(height * channelCount * 2));  // the row lengths, unread
  for (uint64_t channel = 0; channel < channels; ++channel) {
    for (uint64_t count = 0; count < pixels;) {
      if (r.atEof()) {
        exam.data = endsEarly("PSD", "its run-length data ends early");
        return exam;
      }
      const uint32_t length = r.get8();
      if (length == 128) continue;
      const uint64_t run = length < 128 ? length + 1 : 257 - length;
      if (run > pixels - count) {
        // stb_image would refuse it, but only once the picture is allocated.
        exam.data =
            Error{ErrorKind::kDamaged, "PSD file damaged: a run past the end of its channel"};
        return exam;
      }
      r.skip(length < 128 ? static_cast<int64_t>(run) : 1);
      count += run;
    }
  }
  if (r.pastEnd()) exam.data = endsEarly("PSD", "its run-length data ends early");
  return exam;
}

// ---- PIC ----

// stb_image allocates and fills the whole picture before it reads the packets, so everything it
// would refuse afterwards is refused here first.
PictureExamination examinePic(std::span<const uint8_t> bytes) {
  StbReader r(bytes, 92);
  const uint64_t width = r.get16be();
  const uint64_t height = r.get16be();
  PictureExamination exam = claimed("PIC", width, height);
  if (r.atEof()) return exam;  // refused by stb_image before it allocates
  r.skip(8);                   // ratio, fields, pad
  const Error cut = endsEarly("PIC", "its pixel data ends early");
  auto damaged = [&](const std::string& what) {
    exam.data = Error{ErrorKind::kDamaged, "PIC file damaged: " + what};
    return exam;
  };
  struct Packet {
    uint32_t type;
    uint32_t samples;  // bytes per value: one per channel the packet carries
  };
  std::vector<Packet> packets;
  uint32_t channels = 0;
  for (bool chained = true; chained;) {
    if (packets.size() == 10) return damaged("more than 10 packets");
    chained = r.get8() != 0;
    const uint32_t sampleSize = r.get8();
    const uint32_t type = r.get8();
    const uint32_t channel = r.get8();
    channels |= channel;
    if (r.atEof()) {
      exam.data = cut;
      return exam;
    }
    if (sampleSize != 8) return damaged("a packet of other than 8 bits");
    if (type > 2) return damaged("a packet of unknown compression");
    packets.push_back(Packet{type, static_cast<uint32_t>(__builtin_popcount(channel & 0xF0))});
  }
  if ((channels & 0xF0) == 0) {
    exam.data = cannotHold("PIC", bytes.size(), width, height);
    return exam;
  }
  // A value is taken byte by byte, each after a look at the end of the file.
  auto value = [&](const Packet& packet, uint64_t count) {
    const uint64_t need = times(count, packet.samples);
    if (r.left() < need) return false;
    r.skip(static_cast<int64_t>(need));
    return true;
  };
  for (uint64_t row = 0; row < height; ++row) {
    for (const Packet& packet : packets) {
      if (packet.type == 0) {
        if (!value(packet, width)) {
          exam.data = cut;
          return exam;
        }
        continue;
      }
      for (uint64_t left = width; left > 0;) {
        uint64_t count = r.get8();
        if (r.atEof()) {
          exam.data = cut;
          return exam;
        }
        uint64_t values = 1;
        if (packet.type == 1) {
          count = std::min(count, left);
        } else if (count >= 128) {
          count = count == 128 ? r.get16be() : count - 127;
          if (count > left) return damaged("a run past the end of its row");
        } else {
          ++count;
          if (count > left) return damaged("a run past the end of its row");
          values = count;
        }
        if (!value(packet, values)) {
          exam.data = cut;
          return exam;
        }
        left -= count;
      }
    }
  }
  return exam;
}

// ---- JPEG ----

// stb_image v2.27 builds a JPEG Huffman table without checking that its sixteen code counts
// add up to at most 256, and writes past the table when they do. Every DHT segment that
// stb_image could reach is checked here first, walking the markers as it does: segments by
// their lengths, junk between segments skipped up to the next 0xFF, and the entropy-coded
// data of a scan skipped up to the next marker. The walk errs towards looking at more.
bool jpegHuffmanCountsFit(std::span<const uint8_t> bytes, size_t pos) {
  // stb_image reads zeros past the end.
  const auto at = [&](size_t i) -> unsigned { return i < bytes.size() ? bytes[i] : 0; };
  while (pos + 1 < bytes.size()) {
    if (at(pos) != 0xFF) {
      ++pos;
      continue;
    }
    while (at(pos + 1) == 0xFF && pos + 2 < bytes.size()) ++pos;  // fill bytes
    const unsigned marker = at(pos + 1);
    if (marker == 0xD9) return true;  // end of image
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;  // no length follows
      continue;
    }
    const size_t length = (at(pos + 2) << 8) | at(pos + 3);
    if (marker == 0xC4) {
      long left = static_cast<long>(length) - 2;
      size_t table = pos + 4;
      while (left > 0) {
        unsigned codes = 0;
        for (size_t i = 1; i <= 16; ++i) codes += at(table + i);
        if (codes > 256) return false;
        table += 17 + codes;
        left -= 17 + static_cast<long>(codes);
      }
    }
    pos += 2 + length;
    if (marker == 0xDA) {
      // Entropy-coded data: a 0xFF in it is followed by 0x00 or a restart marker.
      while (pos + 1 < bytes.size() && !(at(pos) == 0xFF && at(pos + 1) != 0x00 &&
                                         (at(pos + 1) < 0xD0 || at(pos + 1) > 0xD7)))
        ++pos;
    }
  }
  return true;
}

// Every 8x8 block of the component at full resolution is coded with at least one bit (a
// Huffman code for its DC, which a progressive file sends in its first scan as well).
constexpr uint64_t kJpegPixelsPerByte = 64 * 8;

PictureExamination examineJpeg(std::span<const uint8_t> bytes, size_t afterStart) {
  PictureExamination exam;
  if (!jpegHuffmanCountsFit(bytes, afterStart)) {
    exam.data = Error{ErrorKind::kDamaged, "bad DHT header"};
    return exam;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  if (bytes.size() > INT32_MAX ||
      !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                             &channels))
    return exam;
  exam.claim = PictureClaim{"JPEG", static_cast<uint64_t>(width), static_cast<uint64_t>(height)};
  if (times(exam.claim->width, exam.claim->height) > times(bytes.size(), kJpegPixelsPerByte))
    exam.data = cannotHold("JPEG", bytes.size(), exam.claim->width, exam.claim->height);
  return exam;
}

// ---- HDR ----

// stb_image v2.27's Radiance HDR loader never ends when run-length-coded scanlines stop
// before the data does (past the end it reads counts of zero, which do not advance), and
// reads flat data past the end into a buffer it never filled. The structure is walked here
// as stb_image reads it: header lines, the "-Y h +X w" line, then per scanline 2, 2, the
// length and four runs of counts, or flat pixels of four bytes.
PictureExamination examineHdr(std::span<const uint8_t> bytes) {
  StbReader r(bytes);
  auto token = [&] {
    std::string text;
    char c = static_cast<char>(r.get8());
    while (!r.atEof() && c != '\n') {
      text.push_back(c);
      if (text.size() == 1023) {
        while (!r.atEof() && r.get8() != '\n') {
        }
        break;
      }
      c = static_cast<char>(r.get8());
    }
    return text;
  };
  const std::string signature = token();
  if (signature != "#?RADIANCE" && signature != "#?RGBE") return {};
  bool format = false;
  for (std::string line = token(); !line.empty(); line = token())
    if (line == "FORMAT=32-bit_rle_rgbe") format = true;
  if (!format) return {};
  const std::string layout = token();
  if (layout.rfind("-Y ", 0) != 0) return {};
  char* next = nullptr;
  const long height = std::strtol(layout.c_str() + 3, &next, 10);
  while (*next == ' ') ++next;
  if (std::strncmp(next, "+X ", 3) != 0) return {};
  const long width = std::strtol(next + 3, nullptr, 10);
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return {};
  PictureExamination exam =
      claimed("HDR", static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  const uint64_t pixels = times(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  if (width < 8 || width >= 32768) {
    exam.data = holds("HDR", r, times(pixels, 4));
    return exam;
  }
  const Error scanlinesCut{ErrorKind::kDamaged, "HDR scanlines end before their data"};
  for (long row = 0; row < height; ++row) {
    const StbReader scanlineStart = r;
    const uint32_t c1 = r.get8();
    const uint32_t c2 = r.get8();
    const uint32_t high = r.get8();
    if (c1 != 2 || c2 != 2 || (high & 0x80)) {
      // Not run-length coded: stb_image takes these four bytes as the first pixel and reads
      // every other pixel of the picture flat after them.
      exam.data = holds("HDR", scanlineStart, times(pixels, 4));
      return exam;
    }
    // stb_image would refuse the next two, but only once the picture is allocated.
    if (((high << 8) | r.get8()) != static_cast<uint32_t>(width)) {
      exam.data = Error{ErrorKind::kDamaged, "HDR file damaged: a scanline of another width"};
      return exam;
    }
    for (int component = 0; component < 4; ++component) {
      for (long filled = 0; filled < width;) {
        if (r.atEof()) {
          exam.data = scanlinesCut;
          return exam;
        }
        uint32_t count = r.get8();
        if (count > 128) {
          count -= 128;
          if (r.atEof()) {
            exam.data = scanlinesCut;
            return exam;
          }
          r.get8();
        } else {
          r.skip(count);
        }
        if (count > static_cast<uint32_t>(width - filled)) {
          exam.data =
              Error{ErrorKind::kDamaged, "HDR file damaged: a run past the end of its scanline"};
          return exam;
        }
        filled += count;
      }
    }
    if (r.pastEnd()) {
      exam.data = scanlinesCut;
      return exam;
    }
  }
  return exam;
}

// ---- TGA ----

// stbi__tga_get_comp: the channels a pixel decodes to, 0 for none; rgb16 for 15/16-bit colour.
int tgaComponents(uint32_t bits, bool grey, bool& rgb16) {
  rgb16 = false;
  switch (bits) {
    case 8:
      return 1;
    case 16:
      if (grey) return 2;
      rgb16 = true;
      return 3;
    case 15:
      rgb16 = true;
      return 3;
    case 24:
    case 32:
      return static_cast<int>(bits / 8);
    default:
      return 0;
  }
}

// stbi__tga_test.
bool isTga(std::span<const uint8_t> bytes) {
  StbReader r(bytes, 1);
  const uint32_t colourMapType = r.get8();
  if (colourMapType > 1) return false;
  uint32_t type = r.get8();
  if (colourMapType == 1) {
    if (type != 1 && type != 9) return false;
    r.skip(4);
    type = r.get8();
    if (type != 8 && type != 15 && type != 16 && type != 24 && type != 32) return false;
    r.skip(4);
  } else {
    if (type != 2 && type != 3 && type != 10 && type != 11) return false;
    r.skip(9);
  }
  if (r.get16le() < 1 || r.get16le() < 1) return false;
  const uint32_t bits = r.get8();
  if (colourMapType == 1 && bits != 8 && bits != 16) return false;
  return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

PictureExamination examineTga(std::span<const uint8_t> bytes) {
  StbReader r(bytes);
  const uint32_t idLength = r.get8();
  const bool indexed = r.get8() != 0;
  uint32_t type = r.get8();
  const uint32_t paletteStart = r.get16le();
  const uint32_t paletteLength = r.get16le();
  const uint32_t paletteBits = r.get8();
  r.skip(4);  // origin
  const uint64_t width = r.get16le();
  const uint64_t height = r.get16le();
  const uint32_t bits = r.get8();
  r.get8();  // descriptor
  PictureExamination exam = claimed("TGA", width, height);
  const bool runLength = type >= 8;
  if (runLength) type -= 8;
  bool rgb16 = false;
  const int components =
      indexed ? tgaComponents(paletteBits, false, rgb16) : tgaComponents(bits, type == 3, rgb16);
  if (components == 0) return exam;
  r.skip(idLength);
  const uint64_t pixels = width * height;
  if (!indexed && !runLength && !rgb16) {
    exam.data = holds("TGA", r, pixels * static_cast<uint64_t>(components));
    return exam;
  }
  if (indexed) {
    // stb_image would refuse the next two, but only once the picture is allocated.
    if (paletteLength == 0) {
      exam.data = Error{ErrorKind::kDamaged, "TGA file damaged: an empty palette"};
      return exam;
    }
    r.skip(paletteStart);
    const uint64_t paletteBytes = uint64_t{paletteLength} * (rgb16 ? 2 : components);
    if (!rgb16 && r.left() < paletteBytes) {
      exam.data = endsEarly("TGA", "its palette ends early");
      return exam;
    }
    r.skip(static_cast<int64_t>(paletteBytes));
  }
  const uint64_t pixelBytes = indexed ? (bits == 8 ? 1 : 2) : rgb16 ? 2 : components;
  if (!runLength) {
    exam.data = holds("TGA", r, pixels * pixelBytes);
    return exam;
  }
  const Error cut = endsEarly("TGA", "its run-length data ends early");
  for (uint64_t covered = 0; covered < pixels;) {
    if (r.atEof()) {
      exam.data = cut;
      return exam;
    }
    const uint32_t command = r.get8();
    const uint64_t count = std::min<uint64_t>(1 + (command & 127), pixels - covered);
    r.skip(static_cast<int64_t>((command & 0x80) ? pixelBytes : count * pixelBytes));
    covered += count;
  }
  if (r.pastEnd()) exam.data = cut;
  return exam;
}

// ---- PNG ----

// Deflate gives at most 258 bytes for two bits (a length code and a distance code of one bit
// each), 1032 bytes per byte of compressed data.
constexpr uint64_t kDeflateBytesPerByte = 1032;

constexpr uint32_t chunkType(const char (&name)[5]) {
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
         (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

PictureExamination examinePng(std::span<const uint8_t> bytes) {
  StbReader r(bytes, 8);
  PictureExamination exam;
  bool first = true;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t depth = 0;
  uint64_t components = 0;
  bool interlaced = false;
  uint64_t imageData = 0;
  const Error cut = endsEarly("PNG", "it ends before its IEND chunk");
  for (;;) {
    if (r.left() < 8) {
      exam.data = cut;
      return exam;
    }
    const uint32_t length = r.get32be();
    const uint32_t type = r.get32be();
    if (type == chunkType("IHDR")) {
      if (!first || length != 13) return exam;
      first = false;
      width = r.get32be();
      height = r.get32be();
      exam.claim = PictureClaim{"PNG", width, height};
      depth = r.get8();
      const uint32_t colour = r.get8();
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return exam;
      if (colour > 6 || (colour == 3 && depth == 16)) return exam;
      if (colour != 3 && (colour & 1)) return exam;
      if (r.get8() != 0 || r.get8() != 0) return exam;  // compression, filter
      const uint32_t interlace = r.get8();
      if (interlace > 1 || width == 0 || height == 0) return exam;
      interlaced = interlace == 1;
      components = colour == 3 ? 1 : (colour & 2 ? 3 : 1) + (colour & 4 ? 1 : 0);
    } else if (type == chunkType("IEND")) {
      if (first) return exam;
      break;
    } else {
      if (type != chunkType("CgBI") && first) return exam;  // refused by stb_image
      const bool known = type == chunkType("CgBI") || type == chunkType("PLTE") ||
                         type == chunkType("tRNS") || type == chunkType("IDAT");
      if (!known && (type & (1u << 29)) == 0) {
        // stb_image's own words, with the name's bytes made printable: a name may hold
        // anything, a NUL (which would end the reason) or an escape sequence included.
        const char name[4] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                              static_cast<char>(type >> 8), static_cast<char>(type)};
        exam.data = Error{ErrorKind::kUnsupported,
                          printableReason(std::string_view(name, 4)) + " PNG chunk not known"};
        return exam;
      }
      if (type == chunkType("IDAT")) {
        if (r.left() < length) {
          exam.data = cut;
          return exam;
        }
        imageData += length;
      }
      r.skipInt(length);
    }
    r.skip(4);  // CRC
    if (r.pastEnd()) {
      exam.data = cut;
      return exam;
    }
  }
  // The filtered rows that stb_image inflates: a filter byte and the packed samples per row,
  // and with interlacing the rows of each of the seven passes.
  auto rows = [&](uint64_t columns, uint64_t count) {
    if (columns == 0 || count == 0) return uint64_t{0};
    return times(((components * columns * depth + 7) >> 3) + 1, count);
  };
  uint64_t need = 0;
  if (!interlaced) {
    need = rows(width, height);
  } else {
    constexpr uint64_t xOrigin[] = {0, 4, 0, 2, 0, 1, 0};
    constexpr uint64_t yOrigin[] = {0, 0, 4, 0, 2, 0, 1};
    constexpr uint64_t xSpacing[] = {8, 8, 4, 4, 2, 2, 1};
    constexpr uint64_t ySpacing[] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass) {
      const uint64_t columns =
          width > xOrigin[pass] ? (width - xOrigin[pass] + xSpacing[pass] - 1) / xSpacing[pass] : 0;
      const uint64_t count = height > yOrigin[pass]
                                 ? (height - yOrigin[pass] + ySpacing[pass] - 1) / ySpacing[pass]
                                 : 0;
      need = plus(need, rows(columns, count));
    }
  }
  if (components != 0 && need > times(imageData, kDeflateBytesPerByte))
    exam.data = cannotHold("PNG", bytes.size(), width, height);
  return exam;
}

}  // namespace

std::string printableReason(std::string_view reason) {
  std::string out;
  for (const char c : reason) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

PictureExamination examinePicture(std::span<const uint8_t> bytes) {
  // In the order stb_image tries the formats when it loads, each by stb_image's own test.
  constexpr uint8_t kPngSignature[] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (bytes.size() >= 8 &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin()))
    return examinePng(bytes);
  if (startsWith(bytes, "BM")) {
    const uint32_t headerSize = StbReader(bytes, 14).get32le();
    if (headerSize == 12 || headerSize == 40 || headerSize == 56 || headerSize == 108 ||
        headerSize == 124)
      return examineBmp(bytes);
  }
  if ((startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a"))) return examineGif(bytes);
  if (startsWith(bytes, "8BPS")) return examinePsd(bytes);
  if (startsWith(bytes, "\x53\x80\xF6\x34") && bytes.size() >= 92 &&
      std::string_view(reinterpret_cast<const char*>(bytes.data()) + 88, 4) == "PICT")
    return examinePic(bytes);
  if (!bytes.empty() && bytes[0] == 0xFF) {
    // stb_image's marker reader skips fill bytes before the start of image.
    size_t at = 1;
    while (at < bytes.size() && bytes[at] == 0xFF) ++at;
    if (at < bytes.size() && bytes[at] == 0xD8) return examineJpeg(bytes, at + 1);
  }
  if (startsWith(bytes, "P5") || startsWith(bytes, "P6")) return examineBinaryPnm(bytes);
  if (startsWith(bytes, "#?RADIANCE\n") || startsWith(bytes, "#?RGBE\n")) return examineHdr(bytes);
  if (isTga(bytes)) return examineTga(bytes);
  // stb_image reads no ASCII PNM: a file that none of its formats takes may be one.
  if (startsWith(bytes, "P2") || startsWith(bytes, "P3")) return examineAsciiPnm(bytes);
  return {};
}

}  // namespace tav
