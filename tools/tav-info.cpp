// SPDX-License-Identifier: Apache-2.0
// tav-info FILE...: what codec files hold (headers, stream sizes, block use per plane).
#include <sys/stat.h>
#include <tav/tav.hpp>
#include <tav/version.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/pixel_limit.h"
#include "app/program_input.h"
#include "app/run_statistics.h"
#include "imageio/file_io.h"

namespace {

using tav::Error;
using tav::ErrorKind;
using tav::Result;

constexpr const char* kUsage =
    "usage: tav-info [--json] FILE...\n"
    "       tav-info [--json] --compare ORIGINAL FILE...\n"
    "Prints the headers, stream sizes and block use of each .tav file, or with --compare\n"
    "its size, bits per pixel, PSNR and SSIM against the original picture.\n";

constexpr std::array<int, 4> kBlockSizes = {8, 16, 32, 64};
constexpr std::array<char, 4> kPlaneNames = {'V', 'U', 'Y', 'A'};

// Cells (8x8 samples) that a block of each mode covers; keep blocks take the size of
// the block before them, which the counts do not record.
constexpr std::array<uint64_t, 7> kModeCells = {1, 4, 16, 1, 4, 16, 64};

// Blocks of one coded plane, by mode: 0..2 repeat 8/16/32, 3..6 code 8..64, 7 keep.
struct PlaneReport {
  char name = '?';
  int width = 0;
  int height = 0;
  std::array<uint64_t, tav::kBlockModeCount> modes{};

  uint64_t superblocks() const {
    return static_cast<uint64_t>((width + 63) / 64) * static_cast<uint64_t>((height + 63) / 64);
  }
  uint64_t cells() const { return superblocks() * 64; }
  // Sizes by order: 0 = 8x8, 1 = 16x16, 2 = 32x32, 3 = 64x64.
  uint64_t coded(int order) const { return modes[static_cast<size_t>(3 + order)]; }
  // There is no repeat of a 64x64 block.
  uint64_t repeated(int order) const { return order < 3 ? modes[static_cast<size_t>(order)] : 0; }
  uint64_t keep() const { return modes[tav::kBlockModeKeep]; }
  uint64_t blocks() const {
    uint64_t total = 0;
    for (uint64_t count : modes) total += count;
    return total;
  }
  // Shares of the plane's superblock area, which its blocks tile exactly.
  double sizeShare(int order) const {
    const uint64_t cellsPerBlock = kModeCells[static_cast<size_t>(3 + order)];
    return share((coded(order) + repeated(order)) * cellsPerBlock);
  }
  double repeatShare() const {
    return share(modes[0] * kModeCells[0] + modes[1] * kModeCells[1] + modes[2] * kModeCells[2]);
  }
  double keepShare() const {
    uint64_t known = 0;
    for (size_t mode = 0; mode < kModeCells.size(); ++mode) known += modes[mode] * kModeCells[mode];
    return known < cells() ? share(cells() - known) : 0.0;
  }

 private:
  double share(uint64_t cellCount) const {
    return cells() == 0 ? 0.0 : static_cast<double>(cellCount) / static_cast<double>(cells());
  }
};

struct FileReport {
  std::string path;
  uint64_t bytes = 0;
  tav::FileInfo info;
  std::vector<PlaneReport> planes;

  double bitsPerPixel() const {
    return 8.0 * static_cast<double>(bytes) /
           (static_cast<double>(info.width) * static_cast<double>(info.height));
  }
  bool hasKeepBlocks() const {
    for (const PlaneReport& plane : planes)
      if (plane.keep() != 0) return true;
    return false;
  }
};

Result<std::vector<uint8_t>> readFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Error{ErrorKind::kIo, std::strerror(errno)};
  struct stat info {};
  if (::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) > tav::kMaxInputBytes) {
    std::fclose(file);
    return Error{ErrorKind::kLimitExceeded,
                 "file of " + std::to_string(info.st_size) + " bytes is too large to decode"};
  }
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 1 << 16> chunk;
  size_t got = 0;
  // The program's limit on inputs, which holds for pipes and devices too.
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
    if (bytes.size() + got > tav::kMaxInputBytes) {
      std::fclose(file);
      return Error{ErrorKind::kLimitExceeded, "file of more than " +
                                                  std::to_string(tav::kMaxInputBytes) +
                                                  " bytes is too large to decode"};
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  const bool failed = std::ferror(file) != 0;
  const int readError = errno;
  std::fclose(file);
  if (failed) return Error{ErrorKind::kIo, std::strerror(readError)};
  return bytes;
}

// The codec's messages begin with "Error: "; here the file's name takes its place.
std::string reasonOf(const Error& error) {
  constexpr std::string_view kPrefix = "Error: ";
  std::string_view message = error.message;
  if (message.starts_with(kPrefix)) message.remove_prefix(kPrefix.size());
  return std::string(message);
}

Result<FileReport> analyse(const std::string& path) {
  Result<std::vector<uint8_t>> bytes = readFile(path);
  if (!bytes) return bytes.error();
  Result<tav::FileInfo> info = tav::inspect(*bytes);
  if (!info) return info.error();
  // The pixel limit a server may set holds here too: the planes are decoded below.
  const Result<uint64_t> maxPixels = tav::pixelLimitFromEnvironment();
  if (!maxPixels) return maxPixels.error();
  // Block counts exist only once the planes are decoded; this also finds damaged streams.
  tav::DecodeOptions options;
  options.maxPixels = *maxPixels;
  Result<tav::Decoder> decoder = tav::Decoder::open(*bytes, options);
  // Memory exhaustion reads as it does everywhere in this program.
  if (!decoder && decoder.error().kind == ErrorKind::kOutOfMemory) throw std::bad_alloc();
  if (!decoder) return decoder.error();

  FileReport report;
  report.path = path;
  report.bytes = bytes->size();
  report.info = *info;
  const std::span<const tav::PlaneBlocks> planes = decoder->planeBlocks();
  for (size_t index = 0; index < planes.size() && index < kPlaneNames.size(); ++index) {
    PlaneReport plane;
    plane.name = kPlaneNames[index];
    plane.width = planes[index].width;
    plane.height = planes[index].height;
    plane.modes = planes[index].modes;
    report.planes.push_back(plane);
  }
  return report;
}

const char* subsamplingName(bool subsampling) { return subsampling ? "4:2:0" : "4:4:4"; }

void printText(const FileReport& report) {
  const tav::FileInfo& info = report.info;
  std::printf("%s\n", report.path.c_str());
  std::printf("  size            %llu bytes\n", static_cast<unsigned long long>(report.bytes));
  std::printf("  picture         %d x %d\n", info.width, info.height);
  std::printf("  channels        %d\n", info.channels);
  std::printf("  alpha           %s\n", info.alpha ? "yes" : "no");
  std::printf("  quality         %d\n", info.quality);
  std::printf("  subsampling     %s\n", subsamplingName(info.subsampling));
  std::printf("  matrix          %d, %s\n", info.matrix, tav::matrixName(info.matrix));
  std::printf("  range stream    %u bytes\n", info.rangeStreamBytes);
  std::printf("  raw stream      %u bytes\n", info.rawStreamBytes);
  std::printf("  bits per pixel  %.4f\n", report.bitsPerPixel());

  // Shares are of each plane's area in superblocks; repeats count within their sizes.
  const bool keep = report.hasKeepBlocks();
  std::printf("  plane  samples        blocks     8x8   16x16   32x32   64x64  repeats%s\n",
              keep ? "     keep" : "");
  for (const PlaneReport& plane : report.planes) {
    const std::string samples = std::to_string(plane.width) + "x" + std::to_string(plane.height);
    std::printf("  %c      %-13s %7llu", plane.name, samples.c_str(),
                static_cast<unsigned long long>(plane.blocks()));
    for (int order = 0; order < 4; ++order)
      std::printf("  %5.1f%%", 100.0 * plane.sizeShare(order));
    std::printf("   %5.1f%%", 100.0 * plane.repeatShare());
    if (keep) std::printf("   %5.1f%%", 100.0 * plane.keepShare());
    std::printf("\n");
  }
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when its first
// byte does not begin one (a stray continuation byte, an overlong form, a surrogate, a code
// point past U+10FFFF, or a sequence cut short).
size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrower after some leads
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// A JSON string for any bytes: well-formed UTF-8 is kept as it is, quotes, backslashes,
// control characters and DEL are escaped, and every byte that is not part of well-formed
// UTF-8 (a file name in another encoding) becomes \u00XX, its Latin-1 reading, so that
// every document parses.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    size_t length = 1;
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if ((length = utf8SequenceLength(text)) != 0) {
      out.append(text.substr(0, length));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
      length = 1;
    }
    text.remove_prefix(length);
  }
  return out + "\"";
}

std::string jsonShare(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", share);
  return text;
}

std::string jsonPlane(const PlaneReport& plane) {
  std::string coded, repeated, shares;
  for (int order = 0; order < 4; ++order) {
    std::string key = order == 0 ? "\"" : ", \"";
    key += std::to_string(kBlockSizes[static_cast<size_t>(order)]);
    key += "\": ";
    coded += key + std::to_string(plane.coded(order));
    if (order < 3) repeated += key + std::to_string(plane.repeated(order));
    shares += key + jsonShare(plane.sizeShare(order));
  }
  shares += ", \"repeats\": " + jsonShare(plane.repeatShare());
  shares += ", \"keep\": " + jsonShare(plane.keepShare());
  return std::string("      {\"plane\": \"") + plane.name +
         "\", \"width\": " + std::to_string(plane.width) +
         ", \"height\": " + std::to_string(plane.height) +
         ", \"superblocks\": " + std::to_string(plane.superblocks()) +
         ", \"blocks\": " + std::to_string(plane.blocks()) + ",\n       \"coded\": {" + coded +
         "}, \"repeated\": {" + repeated + "}, \"keep\": " + std::to_string(plane.keep()) +
         ",\n       \"share\": {" + shares + "}}";
}

std::string jsonReport(const FileReport& report) {
  const tav::FileInfo& info = report.info;
  char bitsPerPixel[32];
  std::snprintf(bitsPerPixel, sizeof bitsPerPixel, "%.4f", report.bitsPerPixel());
  std::string planes;
  for (size_t i = 0; i < report.planes.size(); ++i)
    planes += (i == 0 ? "" : ",\n") + jsonPlane(report.planes[i]);
  return "  {\n    \"file\": " + jsonString(report.path) +
         ",\n    \"size\": " + std::to_string(report.bytes) +
         ",\n    \"width\": " + std::to_string(info.width) +
         ",\n    \"height\": " + std::to_string(info.height) +
         ",\n    \"channels\": " + std::to_string(info.channels) +
         ",\n    \"alpha\": " + (info.alpha ? "true" : "false") +
         ",\n    \"quality\": " + std::to_string(info.quality) + ",\n    \"subsampling\": \"" +
         subsamplingName(info.subsampling) + "\"" +
         ",\n    \"matrix\": " + std::to_string(info.matrix) +
         ",\n    \"matrix_name\": " + jsonString(tav::matrixName(info.matrix)) +
         ",\n    \"range_stream_bytes\": " + std::to_string(info.rangeStreamBytes) +
         ",\n    \"raw_stream_bytes\": " + std::to_string(info.rawStreamBytes) +
         ",\n    \"bits_per_pixel\": " + bitsPerPixel + ",\n    \"planes\": [\n" + planes +
         "\n    ]\n  }";
}

std::string jsonFailure(const std::string& path, const std::string& reason) {
  return "  {\n    \"file\": " + jsonString(path) + ",\n    \"error\": " + jsonString(reason) +
         "\n  }";
}

void printJsonArray(const std::vector<std::string>& documents) {
  std::string out = "[\n";
  for (size_t i = 0; i < documents.size(); ++i) out += (i == 0 ? "" : ",\n") + documents[i];
  out += "\n]\n";
  std::fputs(out.c_str(), stdout);
}

// --compare: a codec file decoded and measured against the original picture.
struct Comparison {
  std::string path;
  tav::FileMeasures measures;
  std::vector<tav::StageTime> stages;
};

Result<Comparison> compareWith(const tav::Image& original, const std::string& path) {
  tav::StageClock clock;
  Result<std::vector<uint8_t>> bytes = readFile(path);
  if (!bytes) return bytes.error();
  // The pixel limit holds for the decode, as for every file this program reads.
  Result<tav::FileInfo> info = tav::inspectForProgram(*bytes);
  if (!info) return info.error();
  clock.lap("read");
  Result<tav::FileMeasures> measures = tav::measureFile(*bytes, original);
  if (!measures && measures.error().kind == ErrorKind::kOutOfMemory) throw std::bad_alloc();
  if (!measures) return measures.error();
  clock.lap("measure");
  return Comparison{path, *measures, clock.stages()};
}

void printComparison(const Comparison& comparison, const std::string& originalPath) {
  std::printf("%s\n  original        %s\n%s%s", comparison.path.c_str(), originalPath.c_str(),
              tav::measureLines(comparison.measures).c_str(),
              tav::stageLines(comparison.stages).c_str());
}

std::string jsonComparison(const Comparison& comparison, const std::string& originalPath) {
  return "  {\n    \"file\": " + jsonString(comparison.path) +
         ",\n    \"original\": " + jsonString(originalPath) + ",\n" +
         tav::measureJson(comparison.measures, 4) + ",\n" + tav::stageJson(comparison.stages, 4) +
         "\n  }";
}

// Makes the report of each file in turn and prints it, in text or in one JSON array; a file
// that cannot be reported is named on standard error with the reason (and in JSON is an
// object of its name and the reason). 0 when every file was reported, else 1.
template <typename Make, typename Text, typename Json>
int reportEach(const std::vector<std::string>& paths, bool json, const Make& make,
               const Text& printText, const Json& toJson) {
  bool allRead = true;
  bool printedAny = false;
  std::vector<std::string> documents;
  for (const std::string& path : paths) {
    decltype(make(path)) report = Error{ErrorKind::kOutOfMemory, "out of memory"};
    try {
      report = make(path);
    } catch (const std::bad_alloc&) {
    }
    if (!report) {
      allRead = false;
      const std::string reason = reasonOf(report.error());
      std::fprintf(stderr, "tav-info: %s: %s\n", path.c_str(), reason.c_str());
      std::fflush(stderr);
      if (json) documents.push_back(jsonFailure(path, reason));
      continue;
    }
    if (json) {
      documents.push_back(toJson(*report));
    } else {
      if (printedAny) std::printf("\n");
      printText(*report);
      printedAny = true;
      std::fflush(stdout);
    }
  }
  if (json) printJsonArray(documents);
  return allRead ? 0 : 1;
}

// Every file against one original; the status as for the report.
int compareAll(const std::string& originalPath, const std::vector<std::string>& paths,
               bool json) {
  Result<tav::LoadedImage> original = Error{ErrorKind::kOutOfMemory, "out of memory"};
  try {
    original = tav::loadPictureForProgram(originalPath);
  } catch (const std::bad_alloc&) {
  }
  if (!original) {
    std::fprintf(stderr, "tav-info: %s: %s\n", originalPath.c_str(),
                 reasonOf(original.error()).c_str());
    return 1;
  }
  return reportEach(
      paths, json, [&](const std::string& path) { return compareWith(original->image, path); },
      [&](const Comparison& comparison) { printComparison(comparison, originalPath); },
      [&](const Comparison& comparison) { return jsonComparison(comparison, originalPath); });
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::optional<std::string> originalPath;
  std::vector<std::string> paths;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument == "--json") {
      json = true;
    } else if (!optionsEnded && argument == "--compare") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tav-info: --compare needs the original picture\n%s", kUsage);
        return 2;
      }
      originalPath = argv[++i];
    } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!optionsEnded && argument == "--version") {
      std::fputs("tav-info " TAV_VERSION_STRING "\n", stdout);
      return 0;
    } else if (!optionsEnded && argument.starts_with('-') && argument.size() > 1) {
      std::fprintf(stderr, "tav-info: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      paths.emplace_back(argument);
    }
  }
  if (paths.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  if (originalPath) return compareAll(*originalPath, paths, json);
  return reportEach(paths, json, analyse, printText, jsonReport);
}
