// SPDX-License-Identifier: Apache-2.0
// ASCII PNM: decimal samples separated by blanks (and '#' comments, which netpbm allows).
#include "imageio/ascii_pixmap.h"

#include <algorithm>
#include <string>

namespace tav {
namespace {

bool isBlank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads past blanks and comments to the next token; false at the end of the bytes.
bool skipToToken(std::span<const uint8_t> bytes, size_t& pos) {
  // A comment is skipped up to its line end, which the next round takes as a blank, so several
  // comments in a row are passed.
  for (;;) {
    while (pos < bytes.size() && isBlank(bytes[pos])) ++pos;
    if (pos >= bytes.size()) return false;
    if (bytes[pos] != '#') return true;
    while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != '\r') ++pos;
  }
}

// A decimal number, saturated at 2^40; false when the token does not start with a digit.
bool readNumber(std::span<const uint8_t> bytes, size_t& pos, uint64_t& value) {
  if (!skipToToken(bytes, pos) || bytes[pos] < '0' || bytes[pos] > '9') return false;
  value = 0;
  // Digits past the cap are still consumed, so pos ends behind the whole number. The capped value
  // times ten fits easily in 64 bits.
  while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9')
    value = std::min<uint64_t>(value * 10 + (bytes[pos++] - '0'), uint64_t{1} << 40);
  return true;
}

}  // namespace

std::optional<AsciiPixmapHeader> readAsciiPixmapHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '2' && bytes[1] != '3') ||
      !isBlank(bytes[2]))
    return std::nullopt;
  AsciiPixmapHeader header;
  header.channels = bytes[1] == '3' ? 3 : 1;
  // Starts on the blank after the magic number, which readNumber skips like those between the
  // numbers.
  size_t pos = 2;
  if (!readNumber(bytes, pos, header.width) || !readNumber(bytes, pos, header.height) ||
      !readNumber(bytes, pos, header.maximum))
    return std::nullopt;
  header.samplesAt = pos;
  return header;
}

Result<Image> decodeAsciiPixmap(std::span<const uint8_t> bytes) {
  const std::optional<AsciiPixmapHeader> header = readAsciiPixmapHeader(bytes);
  if (!header || header->maximum < 1 || header->maximum > 65535)
    return Error{ErrorKind::kDamaged, "PNM header not readable"};
  // These products and the int casts below rely on the caller's limit check: two sides saturated
  // at 2^40 would wrap here.
  const size_t pixels = static_cast<size_t>(header->width) * static_cast<size_t>(header->height);
  const size_t samples = pixels * static_cast<size_t>(header->channels);
  const uint64_t maximum = header->maximum;
  Image image;
  image.width = static_cast<int>(header->width);
  image.height = static_cast<int>(header->height);
  image.channels = 3;
  image.pixels.resize(pixels * 3);
  size_t pos = header->samplesAt;
  for (size_t i = 0; i < samples; ++i) {
    // Looked for separately from readNumber so that a file that ends early is told apart from a
    // token that is no number. Here i is the count of samples already read.
    if (!skipToToken(bytes, pos))
      return Error{ErrorKind::kDamaged, "PNM file cut short: " + std::to_string(i) + " of " +
                                            std::to_string(samples) + " samples"};
    uint64_t value = 0;
    // A number must end at a blank, a comment or the end of the bytes, so "12x" is refused rather
    // than read as 12 and then x.
    if (!readNumber(bytes, pos, value) ||
        (pos < bytes.size() && !isBlank(bytes[pos]) && bytes[pos] != '#'))
      return Error{ErrorKind::kDamaged,
                   "PNM sample " + std::to_string(i + 1) + " is not a decimal number"};
    // A saturated number is caught here too, as the maximum is at most 65535.
    if (value > maximum)
      return Error{ErrorKind::kDamaged, "PNM sample " + std::to_string(i + 1) + " is " +
                                            std::to_string(value) + ", above the maximum " +
                                            std::to_string(maximum)};
    // Adding half the maximum rounds to nearest: 50 of 100 gives (12750 + 50) / 100 = 128, where
    // plain division would give 127.
    const auto level = static_cast<uint8_t>((value * 255 + maximum / 2) / maximum);
    if (header->channels == 3) {
      // With three channels the samples come in the order of the output bytes, so i indexes both.
      image.pixels[i] = level;
    } else {
      // With one channel i counts pixels, so sample 2 fills bytes 6 to 8.
      uint8_t* pixel = &image.pixels[i * 3];
      pixel[0] = pixel[1] = pixel[2] = level;
    }
  }
  return image;
}

}  // namespace tav
