// SPDX-License-Identifier: Apache-2.0
// Memory-to-memory decoding: a codec file's bytes to its planes, and the planes to a picture.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "bitstream/codec_file.h"
#include "common/status.h"
#include "common/zeroed_pages.h"
#include "decoder/plane_decoder.h"
#include "tav/tav.hpp"

namespace tav {

// A plane's samples, zero until the decoder writes them. A large plane is fresh pages, which
// the kernel zeroes as the decoder's threads first store into them, instead of one thread
// zeroing the whole plane before the decode starts.
class PlaneSamples {
 public:
  PlaneSamples() = default;
  explicit PlaneSamples(size_t count);
  PlaneSamples(const PlaneSamples& other);
  PlaneSamples& operator=(const PlaneSamples& other);
  // The samples move (a moved vector keeps its buffer); the source is left empty.
  PlaneSamples(PlaneSamples&& other) noexcept
      : small_(std::move(other.small_)),
        pages_(std::move(other.pages_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  PlaneSamples& operator=(PlaneSamples&& other) noexcept {
    small_ = std::move(other.small_);
    pages_ = std::move(other.pages_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  PlaneSamples& operator=(const std::vector<uint8_t>& samples);

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }
  std::vector<uint8_t> copy() const { return std::vector<uint8_t>(data_, data_ + size_); }

 private:
  std::vector<uint8_t> small_;
  std::unique_ptr<ZeroedPages> pages_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The planes as the format reconstructs them, before the post-filter and the colour
// conversion.
struct DecodedPlanes {
  int width = 0;
  int height = 0;
  int channels = 0;
  StreamHeader header;
  // The separate planes, as the decoder writes them: y and alpha are width x height, and so
  // are u and v in 4:4:4; in 4:2:0 they are (width + 1) / 2 x (height + 1) / 2. alpha only
  // with 4 channels.
  PlaneSamples y, u, v, alpha;
  // Blocks of each mode (0..6, 7 = keep) per coded plane, in coding order.
  std::vector<std::array<uint64_t, 8>> modeCounts;

  bool subsampled() const { return header.subsampling != 0; }
  // One plane as width x height samples (0 = V, 1 = U, 2 = Y, 3 = alpha).
  std::vector<uint8_t> plane(int index) const;
};

// Reads the stream header without decoding anything.
Result<StreamHeader> peekStreamHeader(const CodecFileView& file);

// Through the file's default path. workers: the call's thread count (0 = the runtime's),
// which the pipelined path spreads the reconstruction over; report as below.
Result<DecodedPlanes> decodePlanes(const CodecFileView& file, int workers = 0,
                                   WorkReport* report = nullptr);
// The same through a chosen path; every path gives the same planes and the same errors.
Result<DecodedPlanes> decodePlanes(const CodecFileView& file, bool fastPath);
// report, when not null, is told of each stage ("check", "planes") and superblock.
Result<DecodedPlanes> decodePlanes(const CodecFileView& file, DecoderPath path, int workers = 0,
                                   WorkReport* report = nullptr);

// Reads every plane's symbols through a chosen path without making any samples (the
// serial part of a decode, for the benchmarks); the same errors as decodePlanes.
Status readSymbols(const CodecFileView& file, DecoderPath path);

// Post-filter (when asked), colour conversion and alpha: the picture, RGB or RGBA.
// workers: the call's thread count (0 = the runtime's).
Image planesToPicture(DecodedPlanes planes, bool postFilter, int workers = 0);

// The same a row at a time, for writers that need no whole picture: the post-filter runs on
// the planes first, then each row of the picture is made on its own, `width` x `channels`
// bytes into `out`.
void postFilterDecoded(DecodedPlanes& planes, int workers = 0);
void pictureRow(const DecodedPlanes& planes, int row, uint8_t* out);

// Both steps from the file's bytes; a file claiming more than maxPixels (0: the format's
// limit) is refused before anything is allocated.
Result<Image> decodePicture(std::span<const uint8_t> fileBytes, bool postFilter,
                            uint64_t maxPixels = 0);

}  // namespace tav
