// SPDX-License-Identifier: Apache-2.0
// tav: a lossy still-image codec. Memory-to-memory encoding and decoding of .tav files.
//
// Every call holds its own coding state, so calls on different threads run at once and give
// the same bytes as one after another. Failures come back as values; nothing here prints,
// ends the process or lets an exception escape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Colour matrices 0..kMatrixCount - 1 (see matrixName); efforts 0..kMaxEffort.
inline constexpr int kMatrixCount = 5;
inline constexpr int kMaxEffort = 3;

struct EncodeOptions {
  int quality = 200;         // 1..1000, higher is larger and better; clamped
  bool subsampling = false;  // 4:2:0 chroma instead of 4:4:4
  int matrix = 0;            // colour matrix 0..4 (see matrixName)
  int effort = 0;            // 0 = standard encoder; 1..3 search by rate and distortion
  uint64_t maxPixels = 0;    // pictures of more pixels are refused; 0 = kMaxPixels
  int threads = 0;           // 0 = the runtime's count (OMP_NUM_THREADS); n = n, for this call
};

struct DecodeOptions {
  bool postFilter = false;  // smooth block edges
  uint64_t maxPixels = 0;   // files claiming more pixels are refused unread; 0 = kMaxPixels
  int threads = 0;          // as in EncodeOptions; the bytes do not depend on it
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

// A file claiming more than maxPixels (0 = kMaxPixels) is refused as decode would refuse it.
Result<FileInfo> inspect(std::span<const uint8_t> file, uint64_t maxPixels = 0);

// Blocks of one coded plane by mode: 0..2 repeat a block of 8, 16 or 32, 3..6 code one of
// 8, 16, 32 or 64, kBlockModeKeep keeps the samples before it.
inline constexpr int kBlockModeCount = 8;
inline constexpr int kBlockModeKeep = 7;
struct PlaneBlocks {
  int width = 0;  // samples
  int height = 0;
  std::array<uint64_t, kBlockModeCount> modes{};
};

struct DecoderState;

// A decoded file whose picture is made a row at a time, as a writer asks for the rows: no
// picture-sized buffer is needed. open decodes the planes (and post-filters them on request);
// row converts one row; picture converts them all. The file is not needed after open.
class Decoder {
 public:
  static Result<Decoder> open(std::span<const uint8_t> file, const DecodeOptions& options = {});

  Decoder(Decoder&& other) noexcept;
  Decoder& operator=(Decoder&& other) noexcept;
  ~Decoder();

  const FileInfo& info() const;
  // Row y (0 = top) into out, info().width x info().channels bytes; rows in any order, from
  // any thread. False, with nothing written, for a row outside the picture or a used-up
  // decoder.
  bool row(int y, uint8_t* out) const;
  // The coded planes in coding order (V, U, Y, then alpha) with their blocks by mode.
  std::span<const PlaneBlocks> planeBlocks() const;
  // The whole picture. The planes are freed as it is made: the decoder is used up.
  Result<Image> picture();

 private:
  explicit Decoder(std::unique_ptr<DecoderState> state);
  std::unique_ptr<DecoderState> state_;
};

// "BT.601 FULL RANGE" and so on for 0..4; nullptr for other indexes.
const char* matrixName(int matrix);

}  // namespace tav
