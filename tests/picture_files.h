// SPDX-License-Identifier: Apache-2.0
// Test helper: picture files of every format the loader reads, written in memory (with
// stb_image_write where it writes the format, byte by byte where it does not), and the
// splicing of chunks and segments into PNG and JPEG files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "imageio/image.h"
#include "imageio/image_write.h"

namespace tav::testing {

using Bytes = std::vector<uint8_t>;

// Byte by byte: GCC 12 warns wrongly about a range insert into an empty vector.
inline void appendText(Bytes& out, const std::string& text) {
  for (const char c : text) out.push_back(static_cast<uint8_t>(c));
}
inline void appendBe16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void appendBe32(Bytes& out, uint32_t v) {
  appendBe16(out, v >> 16);
  appendBe16(out, v & 0xFFFF);
}
inline void appendLe16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void appendLe32(Bytes& out, uint32_t v) {
  appendLe16(out, v & 0xFFFF);
  appendLe16(out, v >> 16);
}

inline void appendWritten(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

inline Bytes pngFile(const Image& image) {
  Bytes out;
  stbi_write_png_to_func(appendWritten, &out, image.width, image.height, image.channels,
                         image.pixels.data(), image.width * image.channels);
  return out;
}

inline Bytes jpegFile(const Image& image, int quality = 90) {
  Bytes out;
  stbi_write_jpg_to_func(appendWritten, &out, image.width, image.height, image.channels,
                         image.pixels.data(), quality);
  return out;
}

inline Bytes tgaFile(const Image& image, bool runLength) {
  Bytes out;
  stbi_write_tga_with_rle = runLength ? 1 : 0;
  stbi_write_tga_to_func(appendWritten, &out, image.width, image.height, image.channels,
                         image.pixels.data());
  stbi_write_tga_with_rle = 1;
  return out;
}

// Radiance RGBE: run-length coded scanlines from a width of 8 on, flat pixels below.
inline Bytes hdrFile(const Image& image) {
  std::vector<float> linear(image.pixels.size());
  for (size_t i = 0; i < linear.size(); ++i) linear[i] = image.pixels[i] / 255.0f;
  Bytes out;
  stbi_write_hdr_to_func(appendWritten, &out, image.width, image.height, image.channels,
                         linear.data());
  return out;
}

inline Bytes bmpFile(const Image& image) {
  return encodeBmp(image.pixels.data(), image.width, image.height, image.channels,
                   image.channels == 4);
}

// Binary PPM (3 channels) or PGM (channel 0), 8 or 16 bits per sample.
inline Bytes pnmFile(const Image& image, bool grey, bool sixteenBits) {
  Bytes out;
  appendText(out, std::string(grey ? "P5" : "P6") + "\n" + std::to_string(image.width) + " " +
                      std::to_string(image.height) + "\n" + (sixteenBits ? "65535" : "255") + "\n");
  for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
    for (int c = 0; c < (grey ? 1 : 3); ++c) {
      const uint8_t v = image.pixels[i * image.channels + c];
      out.push_back(v);
      if (sixteenBits) out.push_back(static_cast<uint8_t>(v ^ 0x5A));
    }
  }
  return out;
}

// Photoshop: RGB, 8 bits, the channels one after another, raw or PackBits by rows.
inline Bytes psdFile(const Image& image, bool runLength) {
  Bytes out;
  appendText(out, "8BPS");
  appendBe16(out, 1);
  out.insert(out.end(), 6, 0);
  appendBe16(out, static_cast<uint32_t>(image.channels));
  appendBe32(out, static_cast<uint32_t>(image.height));
  appendBe32(out, static_cast<uint32_t>(image.width));
  appendBe16(out, 8);
  appendBe16(out, 3);
  appendBe32(out, 0);
  appendBe32(out, 0);
  appendBe32(out, 0);
  appendBe16(out, runLength ? 1 : 0);
  const size_t width = static_cast<size_t>(image.width);
  const size_t height = static_cast<size_t>(image.height);
  std::vector<Bytes> rows;
  for (int c = 0; c < image.channels; ++c) {
    for (size_t y = 0; y < height; ++y) {
      Bytes row;
      for (size_t x = 0; x < width; ++x)
        row.push_back(image.pixels[(y * width + x) * image.channels + c]);
      if (runLength) {
        // Runs of equal samples, literals between them.
        Bytes packed;
        for (size_t x = 0; x < width;) {
          size_t run = 1;
          while (x + run < width && run < 128 && row[x + run] == row[x]) ++run;
          if (run >= 2) {
            packed.push_back(static_cast<uint8_t>(257 - run));
            packed.push_back(row[x]);
          } else {
            size_t literal = 1;
            while (x + literal < width && literal < 128 &&
                   !(x + literal + 1 < width && row[x + literal] == row[x + literal + 1]))
              ++literal;
            packed.push_back(static_cast<uint8_t>(literal - 1));
            packed.insert(packed.end(), row.begin() + static_cast<long>(x),
                          row.begin() + static_cast<long>(x + literal));
            run = literal;
          }
          x += run;
        }
        row = packed;
      }
      rows.push_back(row);
    }
  }
  if (runLength)
    for (const Bytes& row : rows) appendBe16(out, static_cast<uint32_t>(row.size()));
  for (const Bytes& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// GIF87a with a 256-entry colour table of grey levels, channel 0 as the index, and LZW data
// that sends a clear code before every 250 codes, so that codes stay at 9 bits.
inline Bytes gifFile(const Image& image) {
  Bytes out;
  appendText(out, "GIF87a");
  appendLe16(out, static_cast<uint32_t>(image.width));
  appendLe16(out, static_cast<uint32_t>(image.height));
  out.push_back(0xF7);  // a global table of 256 entries
  out.push_back(0);
  out.push_back(0);
  for (int i = 0; i < 256; ++i) out.insert(out.end(), 3, static_cast<uint8_t>(i));
  out.push_back(0x2C);
  appendLe16(out, 0);
  appendLe16(out, 0);
  appendLe16(out, static_cast<uint32_t>(image.width));
  appendLe16(out, static_cast<uint32_t>(image.height));
  out.push_back(0);
  out.push_back(8);  // minimum code size
  Bytes packed;
  uint32_t bits = 0;
  int count = 0;
  auto emit = [&](uint32_t code) {
    bits |= code << count;
    count += 9;
    while (count >= 8) {
      packed.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  for (size_t i = 0; i < pixels; ++i) {
    if (i % 250 == 0) emit(256);
    emit(image.pixels[i * image.channels]);
  }
  emit(257);
  if (count > 0) packed.push_back(static_cast<uint8_t>(bits));
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t length = std::min<size_t>(255, packed.size() - at);
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), packed.begin() + static_cast<long>(at),
               packed.begin() + static_cast<long>(at + length));
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

// Softimage PIC: one uncompressed RGB packet, rows top to bottom.
inline Bytes picFile(const Image& image) {
  Bytes out(88, ' ');
  out[0] = 0x53;
  out[1] = 0x80;
  out[2] = 0xF6;
  out[3] = 0x34;
  appendText(out, "PICT");
  appendBe16(out, static_cast<uint32_t>(image.width));
  appendBe16(out, static_cast<uint32_t>(image.height));
  out.insert(out.end(), 8, 0);  // ratio, fields, pad
  out.insert(out.end(), {0, 8, 0, 0xE0});
  for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i)
    for (int c = 0; c < 3; ++c) out.push_back(image.pixels[i * image.channels + c]);
  return out;
}

inline uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A PNG chunk of any name (four bytes), with its CRC.
inline Bytes pngChunk(const std::string& name, const Bytes& data) {
  Bytes chunk;
  appendBe32(chunk, static_cast<uint32_t>(data.size()));
  appendText(chunk, name.substr(0, 4));
  chunk.insert(chunk.end(), data.begin(), data.end());
  appendBe32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
  return chunk;
}

// The chunk right after IHDR (which ends at byte 33).
inline Bytes withPngChunk(Bytes png, const Bytes& chunk) {
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

// A JPEG segment (marker and payload, with its length) right after the start of image.
inline Bytes withJpegSegment(Bytes jpeg, uint8_t marker, const Bytes& payload) {
  Bytes segment = {0xFF, marker};
  appendBe16(segment, static_cast<uint32_t>(payload.size() + 2));
  segment.insert(segment.end(), payload.begin(), payload.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

}  // namespace tav::testing
