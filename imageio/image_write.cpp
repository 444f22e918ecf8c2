// SPDX-License-Identifier: Apache-2.0
// Writing decoded pictures: our own BMP encoder, PNG/JPEG/TGA through stb_image_write,
// every file landing through writeFileAtomically.
#include "imageio/image_write.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "common/cpu.h"
#include "imageio/file_io.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace tav {

namespace {

constexpr int kJpegQuality = 90;
constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dots per inch
constexpr uint32_t kBmpHeaderSize = 54;
constexpr uint32_t kBmpV4HeaderSize = 122;

// Both console streams are line-flushed by hand so that our lines keep their order
// with everything else the program prints.
void printLine(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void printError(const std::string& line) { printLine(stderr, line); }

// From the last '.' of the whole path, lower-cased byte by byte (ASCII only, so the
// locale cannot change which writer is chosen). None without a dot or after a final dot.
std::optional<std::string> extensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot + 1 == path.size()) return std::nullopt;
  std::string extension = path.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// Standard output without an extension to go by takes PNG, as other tools' decoders do.
std::optional<std::string> extensionOf(const PictureTarget& target) {
  std::optional<std::string> extension = extensionOf(target.name);
  if (!extension && target.standardOutput) return ".png";
  return extension;
}

enum class Format { kBmp, kPng, kJpeg, kTga, kPpm, kPam };

std::optional<Format> formatOf(const std::string& extension) {
  if (extension == ".bmp") return Format::kBmp;
  if (extension == ".png") return Format::kPng;
  if (extension == ".jpg" || extension == ".jpeg") return Format::kJpeg;
  if (extension == ".tga") return Format::kTga;
  if (extension == ".ppm") return Format::kPpm;
  if (extension == ".pam") return Format::kPam;
  return std::nullopt;
}

// A failed write names its reason on a line of its own, before the writer's fixed line.
Status landBytes(const PictureTarget& target, std::span<const uint8_t> bytes) {
  Status written = target.standardOutput ? writeStandardOutput(bytes)
                                         : writeFileAtomically(target.name, bytes);
  if (!written) printError("Error: " + written.error().message);
  return written;
}

Status landChunks(const PictureTarget& target, const ChunkSource& source) {
  Status written = target.standardOutput ? writeStandardOutput(source)
                                         : writeFileAtomically(target.name, source);
  if (!written) printError("Error: " + written.error().message);
  return written;
}

bool reportUnwritable(const std::string& path) {
  printError("Errore: Impossibile aprire il file per la scrittura: " + path);
  return false;
}

constexpr const char* kNoExtension = "Errore: nome file non valido o senza estensione.";

void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Collects what stb_image_write emits. An allocation failure cannot cross stb's C
// frames without leaking its buffers, so it is noted here and rethrown afterwards.
struct MemorySink {
  std::vector<uint8_t> bytes;
  bool outOfMemory = false;

  static void append(void* context, void* data, int size) {
    auto* sink = static_cast<MemorySink*>(context);
    if (sink->outOfMemory || size <= 0) return;
    const auto* first = static_cast<const uint8_t*>(data);
    try {
      sink->bytes.insert(sink->bytes.end(), first, first + size);
    } catch (const std::bad_alloc&) {
      sink->outOfMemory = true;
    }
  }
};

}  // namespace

namespace {

// The header and the row layout of a BMP file; empty when the layout cannot hold the picture.
struct BmpLayout {
  std::vector<uint8_t> header;
  size_t rowBytes = 0;
  size_t sourceRow = 0;
  bool withAlpha = false;
  bool shuffled = false;  // rows through bmpRowSsse3
};

BmpLayout bmpLayout(int width, int height, int channels, bool alpha) {
  BmpLayout layout;
  if (width <= 0 || height <= 0 || channels < 3 || channels > 4) return layout;
  // The alpha layout reads byte 3 of every pixel, which only a four-channel picture has.
  const bool withAlpha = alpha && channels == 4;
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  const uint64_t rowBytes = withAlpha ? 4 * w : (3 * w + 3) / 4 * 4;
  const uint64_t headerBytes = withAlpha ? kBmpV4HeaderSize : kBmpHeaderSize;
  const uint64_t imageBytes = rowBytes * h;
  // The header's size fields are 32 bits wide.
  if (imageBytes + headerBytes > UINT32_MAX) return layout;

  std::vector<uint8_t>& out = layout.header;
  out.assign(static_cast<size_t>(headerBytes), 0);
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, static_cast<uint32_t>(headerBytes + imageBytes));
  put32(out, 10, static_cast<uint32_t>(headerBytes));
  put32(out, 14, static_cast<uint32_t>(headerBytes - 14));  // information header: 40 or 108
  put32(out, 18, static_cast<uint32_t>(width));
  put32(out, 22, static_cast<uint32_t>(height));  // positive: rows stored bottom-up
  put16(out, 26, 1);
  put16(out, 28, withAlpha ? 32 : 24);
  put32(out, 30, withAlpha ? 3 : 0);  // bit-field masks, or no compression
  put32(out, 34, static_cast<uint32_t>(imageBytes));
  put32(out, 38, kPixelsPerMetre);
  put32(out, 42, kPixelsPerMetre);
  if (withAlpha) {
    put32(out, 54, 0x00FF0000);  // red
    put32(out, 58, 0x0000FF00);  // green
    put32(out, 62, 0x000000FF);  // blue
    put32(out, 66, 0xFF000000);  // alpha
    put32(out, 70, 0x73524742);  // 'sRGB': end points and gammas stay zero
  }
  layout.rowBytes = static_cast<size_t>(rowBytes);
  layout.sourceRow = static_cast<size_t>(w) * static_cast<size_t>(channels);
  layout.withAlpha = withAlpha;
#if defined(__x86_64__)
  layout.shuffled = !plainPathForced() && cpuFeatures().ssse3;
#endif
  return layout;
}

#if defined(__x86_64__)
// The leading pixels of a file row, bmpRow's bytes, through byte shuffles of 16-byte pieces
// (five RGB pixels or four RGBA ones at a time); returns how many pixels it wrote. Every
// piece it stores ends within the row, since each leaves at least 16 bytes of row after it.
[[gnu::target("ssse3")]] int bmpRowSsse3(const uint8_t* source, int width, int channels,
                                         bool withAlpha, uint8_t* row) {
  int x = 0;
  if (withAlpha) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    for (; x + 4 <= width; x += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), _mm_shuffle_epi8(p, order));
    }
  } else if (channels == 3) {
    // Byte 15 is the next pixel's first, written again by the next piece or the tail.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    for (; x + 6 <= width; x += 5) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * x), _mm_shuffle_epi8(p, order));
    }
  } else {
    // Four RGBA pixels to twelve bytes; the last four of the piece are overwritten later.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (; x + 6 <= width; x += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * x), _mm_shuffle_epi8(p, order));
    }
  }
  return x;
}
#endif

// A file row from its picture row, padding included.
void bmpRow(const BmpLayout& layout, const uint8_t* source, int width, int channels,
            uint8_t* row) {
  uint8_t* const end = row + layout.rowBytes;
  int x = 0;
#if defined(__x86_64__)
  if (layout.shuffled) {
    x = bmpRowSsse3(source, width, channels, layout.withAlpha, row);
    source += static_cast<ptrdiff_t>(x) * channels;
    row += static_cast<ptrdiff_t>(x) * (layout.withAlpha ? 4 : 3);
  }
#endif
  if (layout.withAlpha) {
    for (; x < width; ++x, source += 4, row += 4) {
      row[0] = source[2];
      row[1] = source[1];
      row[2] = source[0];
      row[3] = source[3];
    }
  } else {
    for (; x < width; ++x, source += channels, row += 3) {
      row[0] = source[2];
      row[1] = source[1];
      row[2] = source[0];
    }
  }
  while (row < end) *row++ = 0;
}

}  // namespace

std::vector<uint8_t> encodeBmp(const uint8_t* pixels, int width, int height, int channels,
                               bool alpha) {
  if (pixels == nullptr) return {};
  BmpLayout layout = bmpLayout(width, height, channels, alpha);
  if (layout.header.empty()) return {};
  std::vector<uint8_t> out = std::move(layout.header);
  const size_t headerBytes = out.size();
  out.resize(headerBytes + layout.rowBytes * static_cast<size_t>(height));
  // Rows are stored bottom-up.
  for (int y = 0; y < height; ++y)
    bmpRow(layout, pixels + static_cast<size_t>(height - 1 - y) * layout.sourceRow, width,
           channels, out.data() + headerBytes + static_cast<size_t>(y) * layout.rowBytes);
  return out;
}

bool pictureFormatKnown(const PictureTarget& target) {
  const std::optional<std::string> extension = extensionOf(target);
  if (!extension) {
    printError(kNoExtension);
    return false;
  }
  if (!formatOf(*extension)) {
    printError("Errore: estensione del file non supportata da stb_image_write: " + *extension);
    return false;
  }
  return true;
}

bool pictureFormatHolds(const PictureTarget& target, int width, int height) {
  const std::optional<std::string> extension = extensionOf(target);
  const std::optional<Format> format = extension ? formatOf(*extension) : std::nullopt;
  if (!format || (*format != Format::kTga && *format != Format::kJpeg)) return true;
  // Both store each side in 16 bits; libjpeg, and readers built on it, refuse beyond 65500.
  const int limit = *format == Format::kTga ? 65535 : 65500;
  if (width <= limit && height <= limit) return true;
  printError("Error: the picture of " + std::to_string(width) + "x" + std::to_string(height) +
             " is too large for a " + (*format == Format::kTga ? "TGA" : "JPEG") +
             " file (at most " + std::to_string(limit) + " pixels on a side)");
  return false;
}

namespace {

bool rowByRow(const std::optional<std::string>& extension) {
  const std::optional<Format> format = extension ? formatOf(*extension) : std::nullopt;
  return format == Format::kBmp || format == Format::kPpm || format == Format::kPam;
}

}  // namespace

bool writesRowByRow(const std::string& path) { return rowByRow(extensionOf(path)); }
bool writesRowByRow(const PictureTarget& target) { return rowByRow(extensionOf(target)); }

bool writeImage(const std::string& path, const uint8_t* pixels, int width, int height,
                int channels, bool alpha) {
  return writeImage(PictureTarget{path}, pixels, width, height, channels, alpha);
}

bool writeImage(const PictureTarget& target, const uint8_t* pixels, int width, int height,
                int channels, bool alpha) {
  const std::optional<std::string> extension = extensionOf(target);
  if (!extension) {
    printError(kNoExtension);
    return false;
  }
  if (rowByRow(extension)) {
    if (pixels == nullptr) return reportUnwritable(target.name);
    const size_t rowBytes =
        static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(channels);
    const PictureRows rows = [&](int row, uint8_t*) {
      return pixels + static_cast<size_t>(row) * rowBytes;
    };
    return writePictureRows(target, rows, width, height, channels, alpha);
  }
  return writeWithStb(target, pixels, width, height, channels);
}

bool writeBmp(const std::string& path, const uint8_t* pixels, int width, int height,
              int channels, bool alpha) {
  if (pixels == nullptr) return reportUnwritable(path);
  const size_t rowBytes = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(channels);
  const PictureRows rows = [&](int row, uint8_t*) {
    return pixels + static_cast<size_t>(row) * rowBytes;
  };
  return writeBmpRows(path, rows, width, height, channels, alpha);
}

bool writeBmpRows(const std::string& path, const PictureRows& rows, int width, int height,
                  int channels, bool alpha) {
  return writeBmpRows(PictureTarget{path}, rows, width, height, channels, alpha);
}

namespace {

// A file of `header` and then `height` rows of `rowBytes` each, every row made by `fileRow`
// (file row index, out) as the output takes it: the file is never whole in memory.
ChunkSource rowChunks(const std::vector<uint8_t>& header, size_t rowBytes, int height,
                      const std::function<void(int, uint8_t*)>& fileRow) {
  // Bytes that did not fit the last buffer (the header first) go out before the next row.
  return [&fileRow, pending = header, sent = size_t{0}, nextRow = 0, rowBytes, height](
             uint8_t* buffer, size_t capacity) mutable -> size_t {
    size_t used = 0;
    while (used < capacity) {
      if (sent == pending.size()) {
        if (nextRow == height) break;
        if (capacity - used >= rowBytes) {
          fileRow(nextRow++, buffer + used);
          used += rowBytes;
          continue;
        }
        pending.resize(rowBytes);
        fileRow(nextRow++, pending.data());
        sent = 0;
      }
      const size_t n = std::min(capacity - used, pending.size() - sent);
      std::memcpy(buffer + used, pending.data() + sent, n);
      sent += n;
      used += n;
    }
    return used;
  };
}

bool landRows(const PictureTarget& target, const std::vector<uint8_t>& header, size_t rowBytes,
              int height, const std::function<void(int, uint8_t*)>& fileRow) {
  return static_cast<bool>(landChunks(target, rowChunks(header, rowBytes, height, fileRow)));
}

// File rows first .. first + count - 1 at out, with room in scratch for the picture rows
// they come from; called on several threads at once, for different rows.
using FileRows =
    std::function<void(int first, int count, uint8_t* out, std::vector<uint8_t>& scratch)>;

// Rows a part makes at a time: their picture rows stay in the cache until they are placed.
constexpr int kRowsAtOnce = 16;

// landRows for rows made on the caller's threads straight into the file's bytes. The parts
// take sixteen rows at a time, the next not yet taken, rather than a share of the file each:
// on a busy machine a part that waits for a core then holds back sixteen rows, not its share.
bool landRowsInPlace(const PictureTarget& target, const std::vector<uint8_t>& header,
                     size_t rowBytes, int height, const FileRows& fileRows,
                     const PartRunner& run, int parts) {
  const int pieces = (std::max(height, 0) + kRowsAtOnce - 1) / kRowsAtOnce;
  parts = std::clamp(parts, 1, std::max(pieces, 1));
  const uint64_t size = header.size() + uint64_t{rowBytes} * static_cast<uint64_t>(height);
  const FileFill fill = [&](uint8_t* file, const FileReserve& reserve) {
    if (!reserve(0, header.size())) return;
    std::memcpy(file, header.data(), header.size());
    uint8_t* const rows = file + header.size();
    std::atomic<int> next{0};
    run(parts, [&](int) {
      std::vector<uint8_t> scratch;
      for (int piece = next.fetch_add(1); piece < pieces; piece = next.fetch_add(1)) {
        const int row = piece * kRowsAtOnce;
        const int count = std::min(kRowsAtOnce, height - row);
        const uint64_t at = header.size() + uint64_t{rowBytes} * static_cast<uint64_t>(row);
        if (!reserve(at, at + uint64_t{rowBytes} * static_cast<uint64_t>(count))) return;
        fileRows(row, count, rows + size_t(row) * rowBytes, scratch);
      }
    });
  };
  std::vector<uint8_t> scratch;
  const std::function<void(int, uint8_t*)> fileRow = [&](int row, uint8_t* out) {
    fileRows(row, 1, out, scratch);
  };
  Status written = writeFileAtomically(target.name, size, fill,
                                       rowChunks(header, rowBytes, height, fileRow));
  if (!written) printError("Error: " + written.error().message);
  return static_cast<bool>(written);
}

// Binary PNM: PPM (P6) holds red, green and blue, PAM (P7) alpha as well when the picture
// has it; both at 8 bits, rows top to bottom with no padding.
std::vector<uint8_t> pnmHeader(int width, int height, int depth, bool pam) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  const std::string text =
      pam ? "P7\nWIDTH " + w + "\nHEIGHT " + h + "\nDEPTH " + std::to_string(depth) +
                "\nMAXVAL 255\nTUPLTYPE " + (depth == 4 ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n"
          : "P6\n" + w + " " + h + "\n255\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

bool writePnmRows(const PictureTarget& target, const PictureRows& rows, int width, int height,
                  int channels, bool pam) {
  if (width <= 0 || height <= 0 || channels < 3 || channels > 4)
    return reportUnwritable(target.name);
  const int depth = pam ? channels : 3;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(depth);
  std::vector<uint8_t> scratch(static_cast<size_t>(width) * static_cast<size_t>(channels));
  const auto fileRow = [&](int row, uint8_t* out) {
    const uint8_t* source = rows(row, scratch.data());
    if (depth == channels) {
      std::memcpy(out, source, rowBytes);
      return;
    }
    for (int x = 0; x < width; ++x, source += channels, out += 3) std::memcpy(out, source, 3);
  };
  if (!landRows(target, pnmHeader(width, height, depth, pam), rowBytes, height, fileRow))
    return reportUnwritable(target.name);
  return true;
}

}  // namespace

bool writeBmpRows(const PictureTarget& target, const PictureRows& rows, int width, int height,
                  int channels, bool alpha) {
  const BmpLayout layout = bmpLayout(width, height, channels, alpha);
  std::vector<uint8_t> scratch(layout.sourceRow);
  // File rows run bottom-up.
  const auto fileRow = [&](int row, uint8_t* out) {
    const uint8_t* source = rows(height - 1 - row, scratch.data());
    bmpRow(layout, source, width, channels, out);
  };
  // A picture the layout cannot hold is reported like a file that cannot be written:
  // either way nothing lands at the path.
  if (layout.header.empty() || !landRows(target, layout.header, layout.rowBytes, height, fileRow))
    return reportUnwritable(target.name);
  return true;
}

bool writePictureRows(const PictureTarget& target, const PictureRows& rows, int width,
                      int height, int channels, bool alpha) {
  const std::optional<std::string> extension = extensionOf(target);
  const std::optional<Format> format = extension ? formatOf(*extension) : std::nullopt;
  if (format == Format::kPpm || format == Format::kPam)
    return writePnmRows(target, rows, width, height, channels, format == Format::kPam);
  return writeBmpRows(target, rows, width, height, channels, alpha);
}

bool writePictureBands(const PictureTarget& target, const PictureBand& band,
                       const PartRunner& run, int parts, int width, int height, int channels,
                       bool alpha) {
  const std::optional<std::string> extension = extensionOf(target);
  const std::optional<Format> format = extension ? formatOf(*extension) : std::nullopt;
  if (format == Format::kPpm || format == Format::kPam) {
    const bool pam = format == Format::kPam;
    if (width <= 0 || height <= 0 || channels < 3 || channels > 4)
      return reportUnwritable(target.name);
    const int depth = pam ? channels : 3;
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(depth);
    const FileRows fileRows = [&](int first, int count, uint8_t* out,
                                  std::vector<uint8_t>& scratch) {
      if (depth == channels) return band(first, count, out);
      scratch.resize(static_cast<size_t>(count) * static_cast<size_t>(width) * channels);
      band(first, count, scratch.data());
      const uint8_t* source = scratch.data();
      for (size_t p = 0; p < static_cast<size_t>(count) * width; ++p, source += channels)
        std::memcpy(out + 3 * p, source, 3);
    };
    if (!landRowsInPlace(target, pnmHeader(width, height, depth, pam), rowBytes, height,
                         fileRows, run, parts))
      return reportUnwritable(target.name);
    return true;
  }
  const BmpLayout layout = bmpLayout(width, height, channels, alpha);
  if (layout.header.empty()) return reportUnwritable(target.name);
  // File rows run bottom-up: file rows first .. first + count - 1 are picture rows
  // height - first - count .. height - 1 - first, last first.
  const FileRows fileRows = [&](int first, int count, uint8_t* out,
                                std::vector<uint8_t>& scratch) {
    scratch.resize(static_cast<size_t>(count) * layout.sourceRow);
    band(height - first - count, count, scratch.data());
    for (int i = 0; i < count; ++i) {
      bmpRow(layout, scratch.data() + static_cast<size_t>(count - 1 - i) * layout.sourceRow,
             width, channels, out + static_cast<size_t>(i) * layout.rowBytes);
    }
  };
  if (!landRowsInPlace(target, layout.header, layout.rowBytes, height, fileRows, run, parts))
    return reportUnwritable(target.name);
  return true;
}

bool writeWithStb(const std::string& path, const uint8_t* pixels, int width, int height,
                  int channels) {
  return writeWithStb(PictureTarget{path}, pixels, width, height, channels);
}

bool writeWithStb(const PictureTarget& target, const uint8_t* pixels, int width, int height,
                  int channels) {
  const std::optional<std::string> extension = extensionOf(target);
  if (!extension) {
    printError(kNoExtension);
    return false;
  }
  const std::string& path = target.name;
  const std::optional<Format> format = formatOf(*extension);
  if (format == Format::kPng) {
    printLine(target.progress, "Salvando come PNG con stb_image_write: " + path);
  } else if (format == Format::kJpeg) {
    printLine(target.progress, "Salvando come JPEG con stb_image_write: " + path);
  } else if (format == Format::kTga) {
    printLine(target.progress, "Salvando come TGA con stb_image_write: " + path);
  } else {
    printError("Errore: estensione del file non supportata da stb_image_write: " + *extension);
    return false;
  }
  // The program refuses such pictures before decoding; this guards every other caller.
  if (!pictureFormatHolds(target, width, height)) return false;

  MemorySink sink;
  int encoded = 0;
  // stb_image_write trusts its arguments; the row stride below must not overflow an int.
  const bool valid = pixels != nullptr && width > 0 && height > 0 && channels >= 1 &&
                     channels <= 4 && width <= (1 << 24);
  if (valid) {
    switch (*format) {
      case Format::kPng:
        encoded = stbi_write_png_to_func(&MemorySink::append, &sink, width, height, channels,
                                         pixels, width * channels);
        break;
      case Format::kJpeg:
        encoded = stbi_write_jpg_to_func(&MemorySink::append, &sink, width, height, channels,
                                         pixels, kJpegQuality);
        break;
      case Format::kTga:
        encoded = stbi_write_tga_to_func(&MemorySink::append, &sink, width, height, channels,
                                         pixels);
        break;
      case Format::kBmp:
      case Format::kPpm:
      case Format::kPam:
        break;
    }
  }
  if (sink.outOfMemory) throw std::bad_alloc();
  if (encoded == 0 || !landBytes(target, sink.bytes)) {
    printError("Errore durante il salvataggio del file: " + path);
    return false;
  }
  printLine(target.progress, "Salvataggio completato.");
  return true;
}

}  // namespace tav
