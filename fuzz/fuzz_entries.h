// SPDX-License-Identifier: Apache-2.0
// What each fuzz target does with one input, shared by the fuzzers and the regression replay.
//
// Each entry returns nullptr when the codec behaved, or a short description of the broken
// promise (the fuzzers trap on it, the replay test reports it). Crashes, leaks, undefined
// behaviour and over-long runs are caught by the sanitizers and libFuzzer around them.
#pragma once

#include <tav/tav.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "imageio/image_load.h"

namespace tav::fuzz {

// Byte 0 of a decode input: bit 0 runs the post-filter, bits 1-2 pick 1..4 threads (read by
// the fuzzer alone). The codec file follows.
inline bool decodeInputPostFilter(const uint8_t* data, size_t size) {
  return size > 0 && (data[0] & 1) != 0;
}
inline int decodeInputThreads(const uint8_t* data, size_t size) {
  return size > 0 ? 1 + ((data[0] >> 1) & 3) : 1;
}

inline const char* decodeOne(const uint8_t* data, size_t size) {
  if (size == 0) return nullptr;
  const std::span<const uint8_t> file(data + 1, size - 1);
  const Result<FileInfo> info = inspect(file);
  const Result<Image> image = decode(file, DecodeOptions{decodeInputPostFilter(data, size)});
  if (!image) {
    if (image.error().message.empty() || image.error().message.find('\n') != std::string::npos)
      return "an error without a one-line message";
    return nullptr;
  }
  if (!info) return "decoded a file that inspect refuses";
  if (image->width != info->width || image->height != info->height ||
      image->channels != info->channels)
    return "decoded picture and inspect disagree on the geometry";
  if (image->pixels.size() != static_cast<size_t>(image->width) *
                                  static_cast<size_t>(image->height) *
                                  static_cast<size_t>(image->channels))
    return "decoded pixel buffer of the wrong size";
  return nullptr;
}

// Pictures above this are refused before they are decoded, to keep every run short.
inline constexpr int kEncodeSideCap = 256;

// Bytes 0-1: quality (big-endian, folded into 1..1000); byte 2: bit 0 subsampling,
// bits 1-3 matrix (folded into 0..4), bit 7 takes the rest as raw pixels instead of a picture
// file, with byte 3 giving the width (1..64) and bit 6 of byte 2 an alpha channel.
inline const char* loadAndEncodeOne(const uint8_t* data, size_t size) {
  if (size < 4) return nullptr;
  EncodeOptions options;
  options.quality = 1 + ((data[0] << 8) | data[1]) % 1000;
  options.subsampling = (data[2] & 1) != 0;
  options.matrix = ((data[2] >> 1) & 7) % 5;

  Image picture;
  if ((data[2] & 0x80) != 0) {
    const int channels = (data[2] & 0x40) != 0 ? 4 : 3;
    const int width = 1 + data[3] % 64;
    const size_t available = (size - 4) / static_cast<size_t>(channels * width);
    if (available == 0) return nullptr;
    const int height = static_cast<int>(std::min<size_t>(available, kEncodeSideCap));
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    picture.pixels.assign(data + 4, data + 4 + static_cast<size_t>(width) * height * channels);
  } else {
    const std::span<const uint8_t> file(data + 3, size - 3);
    int width = 0;
    int height = 0;
    if (probeImageSize(file, width, height) && (width > kEncodeSideCap || height > kEncodeSideCap))
      return nullptr;
    Result<LoadedImage> loaded = loadImageFromMemory(file);
    if (!loaded) return nullptr;
    if (loaded->image.width > kEncodeSideCap || loaded->image.height > kEncodeSideCap)
      return nullptr;
    if (loaded->alpha != (loaded->image.channels == 4)) return "alpha flag and channels disagree";
    picture = std::move(loaded->image);
  }

  const Result<std::vector<uint8_t>> encoded =
      encode(picture.pixels.data(), picture.width, picture.height, picture.channels, options);
  if (!encoded) return "a loaded picture failed to encode";
  const Result<Image> decoded = decode(*encoded);
  if (!decoded) return "the encoder's own file failed to decode";
  if (decoded->width != picture.width || decoded->height != picture.height ||
      decoded->channels != picture.channels)
    return "the round trip changed the geometry";
  return nullptr;
}

// The input split at zero bytes into at most 32 arguments after the program name.
inline const char* parseOne(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments = {"tav"};
  std::string current;
  for (size_t i = 0; i < size && arguments.size() <= 32; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (arguments.size() <= 32) arguments.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  const CommandLine line = parseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
  const EncodeOptions& options = line.encode;
  if (options.quality < 1 || options.quality > 1000) return "quality outside 1..1000";
  if (options.matrix < 0 || options.matrix > 4) return "matrix outside 0..4";
  if (options.effort < 0 || options.effort > kMaxEffort) return "effort outside 0..kMaxEffort";
  if (options.threads != 0 || line.decode.threads != 0) return "a thread count from the command line";
  for (const int matrix : line.announcedMatrices) {
    if (matrix < 0 || matrix > 4) return "an announced matrix outside 0..4";
  }
  const bool runs = line.action == Action::kCompress || line.action == Action::kDecompress ||
                    line.action == Action::kView;
  // A refused extra argument names the output path it follows.
  const bool namesPaths = runs || line.action == Action::kRefuseArgument;
  if (!namesPaths && (!line.inputPath.empty() || !line.outputPath.empty()))
    return "paths picked for a command line that runs nothing";
  if (line.action == Action::kView && !line.decode.postFilter) return "v without the post-filter";
  if (helpText(arguments[1 % arguments.size()]).empty()) return "empty help text";
  return nullptr;
}

}  // namespace tav::fuzz
