// SPDX-License-Identifier: Apache-2.0
// tav: a lossy still-image codec. Memory-to-memory encoding and decoding of .tav files.
//
// Every call holds its own coding state, so calls on different threads run at once and give
// the same bytes as one after another. Failures come back as values; nothing here prints,
// ends the process or lets an exception escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tav {

enum class ErrorKind {
  kInvalidArgument,  // the call's arguments are not usable
  kTruncated,        // the file ends before its contents do
  kDamaged,          // the file breaks the format
  kUnsupported,      // valid, but not something this codec handles (e.g. 1 or 2 channels)
  kLimitExceeded,    // a picture beyond the size limits
  kOutOfMemory,
  kIo,
};

struct Error {
  ErrorKind kind;
  std::string message;  // one line, no trailing newline
};

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool isOk() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return isOk(); }
  const Error& error() const { return std::get<Error>(state_); }
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> state_;
};

// An interleaved 8-bit picture: rows top to bottom, `channels` bytes per pixel, in the
// order red, green, blue (and alpha).
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

// Pictures may hold at most 2^28 pixels, and no side more than 2^20. A caller that takes
// pictures from strangers can set a lower limit on pixels in the options below.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 28;
inline constexpr uint32_t kMaxDimension = uint32_t{1} << 20;

struct EncodeOptions {
  int quality = 200;         // 1..1000, higher is larger and better; clamped
  bool subsampling = false;  // 4:2:0 chroma instead of 4:4:4
  int matrix = 0;            // colour matrix 0..4 (see matrixName)
  int effort = 0;            // 0 = standard encoder; 1..3 search by rate and distortion
  uint64_t maxPixels = 0;    // pictures of more pixels are refused; 0 = kMaxPixels
};

struct DecodeOptions {
  bool postFilter = false;  // smooth block edges
  uint64_t maxPixels = 0;   // files claiming more pixels are refused unread; 0 = kMaxPixels
};

// What a file's headers say, read without decoding.
struct FileInfo {
  int width = 0;
  int height = 0;
  int channels = 0;  // 3, or 4 with alpha
  bool alpha = false;
  int quality = 0;
  bool subsampling = false;
  int matrix = 0;
  uint32_t rangeStreamBytes = 0;
  uint32_t rawStreamBytes = 0;
};

// pixels: width x height x channels bytes, channels 3 or 4 (4 = with alpha, always coded).
Result<std::vector<uint8_t>> encode(const uint8_t* pixels, int width, int height, int channels,
                                    const EncodeOptions& options = {});
Result<std::vector<uint8_t>> encode(const Image& image, const EncodeOptions& options = {});
// The same, working in the picture's own buffer instead of a copy (the picture is used up).
Result<std::vector<uint8_t>> encode(Image&& image, const EncodeOptions& options = {});

Result<Image> decode(std::span<const uint8_t> file, const DecodeOptions& options = {});

Result<FileInfo> inspect(std::span<const uint8_t> file);

// "BT.601 FULL RANGE" and so on for 0..4; nullptr for other indexes.
const char* matrixName(int matrix);

}  // namespace tav
