// SPDX-License-Identifier: Apache-2.0
// The public interface: thin, exception-free wrappers over the picture encoder and decoder.
// The options are mapped to the coders' settings here and nowhere else, and a picture's
// arguments and size are checked here, once, before anything is allocated for it.
#include <tav/tav.h>

#include <new>

#include "bitstream/codec_file.h"
#include "color/color_convert.h"
#include "color/resample420.h"
#include "common/limits.h"
#include "common/parallel.h"
#include "decoder/decode_image.h"
#include "encoder/encode_image.h"

namespace tav {

static_assert(kMatrixCount == kYuvMatrixCount);

namespace {

Error outOfMemory() { return Error{ErrorKind::kOutOfMemory, "No memory"}; }

Error badThreadCount(int threads) {
  return Error{ErrorKind::kInvalidArgument,
               "Error: a thread count of " + std::to_string(threads) + " (0 or more are)"};
}

EncodeSettings settingsOf(const EncodeOptions& options) {
  EncodeSettings settings;
  settings.quality = options.quality;
  settings.subsampling = options.subsampling ? 1 : 0;
  settings.matrix = options.matrix;
  settings.effort = options.effort;
  settings.workers = options.threads;
  return settings;
}

// Everything the encoder takes for granted about a picture. `bufferBytes` is the size of
// the caller's pixel buffer, or 0 when the pointer form has already checked its arguments.
Status checkPicture(int width, int height, int channels, size_t bufferBytes,
                    const EncodeOptions& options) {
  if (channels != 3 && channels != 4)
    return Error{ErrorKind::kUnsupported, "Error: pictures with " + std::to_string(channels) +
                                              " channels cannot be coded (3 or 4 are)"};
  // An empty picture is a bad argument, as in the pointer form of encode, not a limit.
  if (width < 1 || height < 1)
    return Error{ErrorKind::kInvalidArgument, "Error: a picture of " + std::to_string(width) +
                                                  "x" + std::to_string(height) + " is empty"};
  const uint64_t pixelLimit = effectivePixelLimit(options.maxPixels);
  if (!withinPictureLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height), pixelLimit))
    return Error{ErrorKind::kLimitExceeded,
                 "Error: a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                     " is beyond the limit of " + std::to_string(pixelLimit) + " pixels"};
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (bufferBytes != 0 && bufferBytes != pixels * static_cast<size_t>(channels))
    return Error{ErrorKind::kInvalidArgument,
                 "Error: the picture's buffer does not match its size"};
  if (options.matrix < 0 || options.matrix >= kYuvMatrixCount)
    return Error{ErrorKind::kInvalidArgument, "Error: colour matrix must be 0..4"};
  if (options.threads < 0) return badThreadCount(options.threads);
  return Status::ok();
}

Status checkPicture(const Image& image, const EncodeOptions& options) {
  // An empty buffer is a mismatch too, unless the size says empty (refused before).
  const size_t bytes = image.pixels.empty() ? SIZE_MAX : image.pixels.size();
  return checkPicture(image.width, image.height, image.channels, bytes, options);
}

FileInfo infoOf(const CodecFileView& view, const StreamHeader& header) {
  FileInfo info;
  info.width = static_cast<int>(view.header.width());
  info.height = static_cast<int>(view.header.height());
  info.channels = view.header.channels();
  info.alpha = header.alpha;
  info.quality = header.quality;
  info.subsampling = header.subsampling != 0;
  info.matrix = header.matrix;
  info.rangeStreamBytes = static_cast<uint32_t>(view.rangeStream.size());
  info.rawStreamBytes = static_cast<uint32_t>(view.rawStream.size());
  return info;
}

}  // namespace

Result<std::vector<uint8_t>> encode(const Image& image, const EncodeOptions& options) {
  if (Status s = checkPicture(image, options); !s) return s.error();
  try {
    Result<EncodedPicture> encoded = encodePicture(image, settingsOf(options));
    if (!encoded) return encoded.error();
    return std::move(encoded->file);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

Result<std::vector<uint8_t>> encode(Image&& image, const EncodeOptions& options) {
  if (Status s = checkPicture(image, options); !s) return s.error();
  try {
    Result<EncodedPicture> encoded = encodePicture(std::move(image), settingsOf(options));
    if (!encoded) return encoded.error();
    return std::move(encoded->file);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

Result<std::vector<uint8_t>> encode(const uint8_t* pixels, int width, int height, int channels,
                                    const EncodeOptions& options) {
  if (pixels == nullptr || width < 1 || height < 1 || (channels != 3 && channels != 4))
    return Error{ErrorKind::kInvalidArgument,
                 "Error: encode needs pixels, a positive size and 3 or 4 channels"};
  // Refused before the copy is made.
  if (Status s = checkPicture(width, height, channels, 0, options); !s) return s.error();
  try {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * channels);
    Result<EncodedPicture> encoded = encodePicture(std::move(image), settingsOf(options));
    if (!encoded) return encoded.error();
    return std::move(encoded->file);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

Result<FileInfo> inspect(std::span<const uint8_t> file, uint64_t maxPixels) {
  Result<CodecFileView> view = parseCodecFile(file, maxPixels);
  if (!view) return view.error();
  Result<StreamHeader> header = peekStreamHeader(*view);
  if (!header) return header.error();
  return infoOf(*view, *header);
}

// What a Decoder holds: the decoded (and, when asked, post-filtered) planes.
struct DecoderState {
  FileInfo info;
  DecodedPlanes planes;
  std::vector<PlaneBlocks> blocks;
  int workers = 0;
  bool usedUp = false;
};

Decoder::Decoder(std::unique_ptr<DecoderState> state) : state_(std::move(state)) {}
Decoder::Decoder(Decoder&& other) noexcept = default;
Decoder& Decoder::operator=(Decoder&& other) noexcept = default;
Decoder::~Decoder() = default;

Result<Decoder> Decoder::open(std::span<const uint8_t> file, const DecodeOptions& options) {
  if (options.threads < 0) return badThreadCount(options.threads);
  try {
    Result<CodecFileView> view = parseCodecFile(file, options.maxPixels);
    if (!view) return view.error();
    Result<DecodedPlanes> planes = decodePlanes(*view);
    if (!planes) return planes.error();
    auto state = std::make_unique<DecoderState>();
    state->info = infoOf(*view, planes->header);
    state->workers = options.threads;
    const int width = state->info.width;
    const int height = state->info.height;
    for (size_t index = 0; index < planes->modeCounts.size(); ++index) {
      const bool chroma = planes->subsampled() && index < 2;
      state->blocks.push_back(PlaneBlocks{chroma ? chromaWidth(width) : width,
                                          chroma ? chromaHeight(height) : height,
                                          planes->modeCounts[index]});
    }
    state->planes = std::move(*planes);
    if (options.postFilter) postFilterDecoded(state->planes, state->workers);
    return Decoder(std::move(state));
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

const FileInfo& Decoder::info() const { return state_->info; }

bool Decoder::row(int y, uint8_t* out) const {
  if (state_ == nullptr || state_->usedUp || out == nullptr || y < 0 || y >= state_->info.height)
    return false;
  pictureRow(state_->planes, y, out);
  return true;
}

std::span<const PlaneBlocks> Decoder::planeBlocks() const {
  if (state_ == nullptr) return {};
  return state_->blocks;
}

Result<Image> Decoder::picture() {
  if (state_ == nullptr || state_->usedUp)
    return Error{ErrorKind::kInvalidArgument, "Error: the decoder's picture was taken before"};
  try {
    state_->usedUp = true;
    return planesToPicture(std::move(state_->planes), false, state_->workers);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

Result<Image> decode(std::span<const uint8_t> file, const DecodeOptions& options) {
  Result<Decoder> decoder = Decoder::open(file, options);
  if (!decoder) return decoder.error();
  return decoder->picture();
}

const char* matrixName(int matrix) {
  return matrix >= 0 && matrix < kYuvMatrixCount ? YuvMatrixNames[static_cast<size_t>(matrix)]
                                                 : nullptr;
}

}  // namespace tav
