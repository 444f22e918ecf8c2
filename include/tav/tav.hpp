// SPDX-License-Identifier: Apache-2.0
// tav: a lossy still-image codec. The C++ interface: an inline layer over the C functions of
// tav/tav.h, so that a C++ program links nothing but those and any compiler's C++ will do.
//
// Every call holds its own coding state, so calls on different threads run at once and give
// the same bytes as one after another. Failures come back as values; nothing here prints,
// ends the process or lets an exception escape: this layer's own allocations failing are
// kOutOfMemory as well.
#pragma once

#include <tav/tav.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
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
  kIo,               // the programs' own: the library reads and writes no files
  kStopped,          // a row callback of the C interface asked to stop
  kTargetUnreachable,  // no quality meets the encode options' target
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
inline constexpr uint64_t kMaxPixels = TAV_MAX_PIXELS;
inline constexpr uint32_t kMaxDimension = TAV_MAX_DIMENSION;

// Colour matrices 0..kMatrixCount - 1 (see matrixName); efforts 0..kMaxEffort.
inline constexpr int kMatrixCount = TAV_MATRIX_COUNT;
inline constexpr int kMaxEffort = TAV_MAX_EFFORT;

struct EncodeOptions {
  int quality = 200;         // 1..1000, higher is larger and better; clamped
  bool subsampling = false;  // 4:2:0 chroma instead of 4:4:4
  int matrix = 0;            // colour matrix 0..4 (see matrixName)
  int effort = 0;            // 0 = standard encoder; 1..3 search by rate and distortion
  uint64_t maxPixels = 0;    // pictures of more pixels are refused; 0 = kMaxPixels
  int threads = 0;           // 0 = the runtime's count (OMP_NUM_THREADS), one for pictures
                             // under 2^17 pixels (2^15 at -e3); n = n, for this call
  // At most one target; with one, the quality is searched (see tav_encode_options).
  uint64_t targetBytes = 0;  // the largest quality whose file is at most this many bytes
  double targetPsnr = 0;     // the smallest file whose luma PSNR (dB) is at least this
  double targetSsim = 0;     // the smallest file whose luma SSIM is at least this
  tav_progress_callback progress = nullptr;  // told how the work goes (see tav.h), or nothing
  void* progressUser = nullptr;
};

struct DecodeOptions {
  bool postFilter = false;  // smooth block edges
  uint64_t maxPixels = 0;   // files claiming more pixels are refused unread; 0 = kMaxPixels
  int threads = 0;          // as in EncodeOptions; the bytes do not depend on it
  tav_progress_callback progress = nullptr;  // as in EncodeOptions
  void* progressUser = nullptr;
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

// Blocks of one coded plane by mode: 0..2 repeat a block of 8, 16 or 32, 3..6 code one of
// 8, 16, 32 or 64, kBlockModeKeep keeps the samples before it.
inline constexpr int kBlockModeCount = TAV_BLOCK_MODE_COUNT;
inline constexpr int kBlockModeKeep = TAV_BLOCK_MODE_KEEP;
struct PlaneBlocks {
  int width = 0;  // samples
  int height = 0;
  std::array<uint64_t, kBlockModeCount> modes{};
};

// "BT.601 FULL RANGE" and so on for 0..4; nullptr for other indexes.
inline const char* matrixName(int matrix) { return tav_matrix_name(matrix); }

// The C interface's values in this layer's types.
namespace c_interface {

inline ErrorKind kindOf(tav_status status) {
  switch (status) {
    case TAV_TRUNCATED: return ErrorKind::kTruncated;
    case TAV_DAMAGED: return ErrorKind::kDamaged;
    case TAV_UNSUPPORTED: return ErrorKind::kUnsupported;
    case TAV_LIMIT_EXCEEDED: return ErrorKind::kLimitExceeded;
    case TAV_OUT_OF_MEMORY: return ErrorKind::kOutOfMemory;
    case TAV_STOPPED: return ErrorKind::kStopped;
    case TAV_TARGET_UNREACHABLE: return ErrorKind::kTargetUnreachable;
    default: return ErrorKind::kInvalidArgument;
  }
}

inline Error errorOf(tav_status status, const tav_message& message) {
  return Error{kindOf(status), message.text};
}

inline Error outOfMemory() { return Error{ErrorKind::kOutOfMemory, "No memory"}; }

inline tav_encode_options encodeOptions(const EncodeOptions& options) {
  tav_encode_options c;
  tav_encode_options_init(&c);
  c.quality = options.quality;
  c.subsampling = options.subsampling ? 1 : 0;
  c.matrix = options.matrix;
  c.effort = options.effort;
  c.threads = options.threads;
  c.max_pixels = options.maxPixels;
  c.target_bytes = options.targetBytes;
  c.target_psnr = options.targetPsnr;
  c.target_ssim = options.targetSsim;
  c.progress = options.progress;
  c.progress_user = options.progressUser;
  return c;
}

inline tav_decode_options decodeOptions(const DecodeOptions& options) {
  tav_decode_options c;
  tav_decode_options_init(&c);
  c.post_filter = options.postFilter ? 1 : 0;
  c.threads = options.threads;
  c.max_pixels = options.maxPixels;
  c.progress = options.progress;
  c.progress_user = options.progressUser;
  return c;
}

inline FileInfo fileInfoOf(const tav_info& c) {
  FileInfo info;
  info.width = c.width;
  info.height = c.height;
  info.channels = c.channels;
  info.alpha = c.alpha != 0;
  info.quality = c.quality;
  info.subsampling = c.subsampling != 0;
  info.matrix = c.matrix;
  info.rangeStreamBytes = c.range_stream_bytes;
  info.rawStreamBytes = c.raw_stream_bytes;
  return info;
}

inline tav_info emptyInfo() {
  tav_info info{};
  info.struct_size = sizeof info;
  return info;
}

// The library's file in a vector; the library's copy is freed either way.
inline Result<std::vector<uint8_t>> takeFile(tav_status status, uint8_t* out, size_t size,
                                             const tav_message& message) {
  if (status != TAV_OK) return errorOf(status, message);
  struct Freed {
    uint8_t* memory;
    ~Freed() { tav_free(memory); }
  } freed{out};
  try {
    return std::vector<uint8_t>(out, out + size);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

}  // namespace c_interface

// pixels: width x height x channels bytes, channels 3 or 4 (4 = with alpha, always coded).
inline Result<std::vector<uint8_t>> encode(const uint8_t* pixels, int width, int height,
                                           int channels, const EncodeOptions& options = {}) {
  const tav_encode_options c = c_interface::encodeOptions(options);
  tav_message message{};
  uint8_t* out = nullptr;
  size_t size = 0;
  const size_t stride = width > 0 && channels > 0 ? size_t(width) * size_t(channels) : 0;
  const tav_status status =
      tav_encode(pixels, width, height, channels, stride, &c, &out, &size, &message);
  return c_interface::takeFile(status, out, size, message);
}

// The same, working in the picture's own buffer instead of a copy (the picture is used up;
// with 4:2:0 its memory is freed before the coding starts).
inline Result<std::vector<uint8_t>> encode(Image&& image, const EncodeOptions& options = {}) {
  const tav_encode_options c = c_interface::encodeOptions(options);
  tav_message message{};
  uint8_t* out = nullptr;
  size_t size = 0;
  const tav_release_callback release = [](void* user) {
    std::vector<uint8_t>().swap(*static_cast<std::vector<uint8_t>*>(user));
  };
  const tav_status status =
      tav_encode_in_place(image.pixels.data(), image.pixels.size(), image.width, image.height,
                          image.channels, &c, release, &image.pixels, &out, &size, &message);
  return c_interface::takeFile(status, out, size, message);
}

// The picture's own buffer is left alone: the encoder works in a copy.
inline Result<std::vector<uint8_t>> encode(const Image& image, const EncodeOptions& options = {}) {
  Image copy;
  try {
    copy = image;
  } catch (const std::bad_alloc&) {
    return c_interface::outOfMemory();
  }
  return encode(std::move(copy), options);
}

// A file claiming more than maxPixels (0 = kMaxPixels) is refused as decode would refuse it.
inline Result<FileInfo> inspect(std::span<const uint8_t> file, uint64_t maxPixels = 0) {
  tav_info info = c_interface::emptyInfo();
  tav_message message{};
  const tav_status status = tav_inspect(file.data(), file.size(), maxPixels, &info, &message);
  if (status != TAV_OK) return c_interface::errorOf(status, message);
  return c_interface::fileInfoOf(info);
}

// A decoded file whose picture is made a row at a time, as a writer asks for the rows: no
// picture-sized buffer is needed. open decodes the planes (and post-filters them on request);
// row converts one row; picture converts them all. The file is not needed after open.
class Decoder {
 public:
  static Result<Decoder> open(std::span<const uint8_t> file, const DecodeOptions& options = {}) {
    const tav_decode_options c = c_interface::decodeOptions(options);
    tav_message message{};
    tav_decoder* handle = nullptr;
    const tav_status status = tav_decoder_open(file.data(), file.size(), &c, &handle, &message);
    if (status != TAV_OK) return c_interface::errorOf(status, message);
    Decoder decoder(handle);
    try {
      decoder.blocks_.reserve(size_t(tav_decoder_plane_count(handle)));
    } catch (const std::bad_alloc&) {
      return c_interface::outOfMemory();
    }
    tav_info info = c_interface::emptyInfo();
    tav_decoder_info(handle, &info);
    decoder.info_ = c_interface::fileInfoOf(info);
    const int planes = tav_decoder_plane_count(handle);
    for (int plane = 0; plane < planes; ++plane) {
      tav_plane_blocks blocks{};
      tav_decoder_plane_blocks(handle, plane, &blocks);
      PlaneBlocks counted{blocks.width, blocks.height, {}};
      for (int mode = 0; mode < kBlockModeCount; ++mode)
        counted.modes[size_t(mode)] = blocks.modes[mode];
      decoder.blocks_.push_back(counted);
    }
    return decoder;
  }

  Decoder(Decoder&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        info_(other.info_),
        blocks_(std::move(other.blocks_)),
        usedUp_(other.usedUp_) {}
  Decoder& operator=(Decoder&& other) noexcept {
    if (this != &other) {
      tav_decoder_close(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
      info_ = other.info_;
      blocks_ = std::move(other.blocks_);
      usedUp_ = other.usedUp_;
    }
    return *this;
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { tav_decoder_close(handle_); }

  const FileInfo& info() const { return info_; }
  // Row y (0 = top) into out, info().width x info().channels bytes; rows in any order, from
  // any thread. False, with nothing written, for a row outside the picture or a used-up
  // decoder.
  bool row(int y, uint8_t* out) const {
    return tav_decoder_row(handle_, y, out, rowBytes()) == TAV_OK;
  }
  // Rows first .. first + count - 1 into out, `stride` bytes apart, on the decoder's threads.
  // False, with nothing written, for rows outside the picture or a used-up decoder.
  bool rows(int first, int count, uint8_t* out, size_t stride) const {
    const size_t capacity = count > 0 ? size_t(count - 1) * stride + rowBytes() : 0;
    return tav_decoder_rows(handle_, first, count, out, stride, capacity) == TAV_OK;
  }
  // The coded planes in coding order (V, U, Y, then alpha) with their blocks by mode.
  std::span<const PlaneBlocks> planeBlocks() const { return blocks_; }
  // The whole picture. The planes are freed as it is made: the decoder is used up.
  Result<Image> picture() {
    if (handle_ == nullptr || usedUp_)
      return Error{ErrorKind::kInvalidArgument, "Error: the decoder's picture was taken before"};
    usedUp_ = true;
    Image image;
    image.width = info_.width;
    image.height = info_.height;
    image.channels = info_.channels;
    try {
      image.pixels.resize(rowBytes() * size_t(info_.height));
    } catch (const std::bad_alloc&) {
      return c_interface::outOfMemory();
    }
    tav_message message{};
    const tav_status status = tav_decoder_picture(handle_, image.pixels.data(), rowBytes(),
                                                  image.pixels.size(), &message);
    if (status != TAV_OK) return c_interface::errorOf(status, message);
    return image;
  }

 private:
  explicit Decoder(tav_decoder* handle) : handle_(handle) {}
  size_t rowBytes() const { return size_t(info_.width) * size_t(info_.channels); }

  tav_decoder* handle_ = nullptr;
  FileInfo info_;
  std::vector<PlaneBlocks> blocks_;
  bool usedUp_ = false;
};

// How far a decoded picture is from its original (tav_measure): PSNR of BT.601 luma and of
// red, green and blue, SSIM of luma. Both pictures of the same size, 3 or 4 channels each.
struct Measures {
  double psnrY = 0;
  double psnrRgb = 0;
  double ssimY = 0;
};

inline Result<Measures> compare(const Image& original, const Image& decoded) {
  tav_measures c{};
  c.struct_size = sizeof c;
  tav_message message{};
  if (original.width != decoded.width || original.height != decoded.height)
    return Error{ErrorKind::kInvalidArgument, "Error: the pictures differ in size"};
  const tav_status status = tav_measure(
      original.pixels.data(), original.channels, size_t(original.width) * size_t(original.channels),
      decoded.pixels.data(), decoded.channels, size_t(decoded.width) * size_t(decoded.channels),
      original.width, original.height, &c, &message);
  if (status != TAV_OK) return c_interface::errorOf(status, message);
  return Measures{c.psnr_y, c.psnr_rgb, c.ssim_y};
}

inline Result<Image> decode(std::span<const uint8_t> file, const DecodeOptions& options = {}) {
  Result<Decoder> decoder = Decoder::open(file, options);
  if (!decoder) return decoder.error();
  return decoder->picture();
}

}  // namespace tav
