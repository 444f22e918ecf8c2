// SPDX-License-Identifier: Apache-2.0
// The public interface: the C functions of tav.h over the picture encoder and decoder. The
// options are mapped to the coders' settings here and nowhere else, and a call's arguments
// and a picture's size are checked here, once, before anything is allocated for it. No
// exception leaves a function of this file: each body runs inside `guarded`.
#include <tav/tav.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "api/quality_search.h"
#include "bitstream/codec_file.h"
#include "color/color_convert.h"
#include "color/resample420.h"
#include "common/limits.h"
#include "common/parallel.h"
#include "common/picture_measures.h"
#include "common/status.h"
#include "common/work_report.h"
#include "decoder/decode_image.h"
#include "encoder/encode_image.h"

static_assert(TAV_MATRIX_COUNT == tav::kYuvMatrixCount);
static_assert(TAV_MAX_EFFORT == tav::kMaxEffort);

// The decoder object of the C interface: the decoded (and, when asked, post-filtered) planes.
struct tav_decoder {
  tav_info info;
  tav::DecodedPlanes planes;
  std::vector<tav_plane_blocks> blocks;
  int workers = 0;
  tav_progress_callback progress = nullptr;  // the options', for the picture
  void* progressUser = nullptr;
  bool usedUp = false;
};

namespace tav {
namespace {

Error invalid(std::string message) {
  return Error{ErrorKind::kInvalidArgument, std::move(message)};
}

Error badThreadCount(int threads) {
  return invalid("Error: a thread count of " + std::to_string(threads) + " (0 or more are)");
}

tav_status statusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kTruncated: return TAV_TRUNCATED;
    case ErrorKind::kDamaged: return TAV_DAMAGED;
    case ErrorKind::kUnsupported: return TAV_UNSUPPORTED;
    case ErrorKind::kLimitExceeded: return TAV_LIMIT_EXCEEDED;
    case ErrorKind::kOutOfMemory: return TAV_OUT_OF_MEMORY;
    case ErrorKind::kStopped: return TAV_STOPPED;
    case ErrorKind::kTargetUnreachable: return TAV_TARGET_UNREACHABLE;
    default: return TAV_INVALID_ARGUMENT;
  }
}

// The error's status, its message copied (cut to fit) where the caller asked for it.
tav_status fail(const Error& error, tav_message* message) {
  if (message != nullptr) {
    const size_t length = std::min(error.message.size(), sizeof message->text - 1);
    std::memcpy(message->text, error.message.data(), length);
    message->text[length] = '\0';
  }
  return statusOf(error.kind);
}

// Runs one call's body: an allocation that fails anywhere inside is TAV_OUT_OF_MEMORY, and no
// other exception is thrown by the coders.
template <typename Body>
tav_status guarded(tav_message* message, Body&& body) {
  try {
    Status status = body();
    return status ? TAV_OK : fail(status.error(), message);
  } catch (const std::bad_alloc&) {
    // The message itself needs no memory: it is copied into the caller's.
    static const char kNoMemory[] = "No memory";
    if (message != nullptr) std::memcpy(message->text, kNoMemory, sizeof kNoMemory);
    return TAV_OUT_OF_MEMORY;
  }
}

// A struct of the caller's with a size field: this header's size, or for the decode options
// the size an earlier header gave them (`earlier`, before the progress fields); a later
// header's larger struct is refused rather than half read.
template <typename T>
Status checkSize(const T* value, const char* what, size_t earlier = sizeof(T)) {
  if (value != nullptr && value->struct_size != sizeof(T) && value->struct_size != earlier)
    return invalid(std::string("Error: ") + what + " of " + std::to_string(value->struct_size) +
                   " bytes (this library's are " + std::to_string(sizeof(T)) + ")");
  return Status::ok();
}

constexpr size_t kEarlierDecodeOptions = offsetof(tav_decode_options, progress);

tav_encode_options encodeDefaults() {
  tav_encode_options options{};
  tav_encode_options_init(&options);
  return options;
}

// The struct of the headers before the targets were added ends where they begin, and that of
// the headers before the progress fields where those begin.
constexpr size_t kEncodeOptionsWithoutTargets = offsetof(tav_encode_options, target_bytes);
constexpr size_t kEncodeOptionsWithoutProgress = offsetof(tav_encode_options, progress);

// The caller's options over the defaults: this header's struct, or an earlier one without
// the fields that came after it (which then keep their defaults).
Result<tav_encode_options> encodeOptionsOf(const tav_encode_options* given) {
  tav_encode_options options = encodeDefaults();
  if (given == nullptr) return options;
  if (given->struct_size != sizeof options && given->struct_size != kEncodeOptionsWithoutProgress &&
      given->struct_size != kEncodeOptionsWithoutTargets)
    return invalid("Error: encode options of " + std::to_string(given->struct_size) +
                   " bytes (this library's are " + std::to_string(sizeof options) + ", " +
                   std::to_string(kEncodeOptionsWithoutProgress) + " or " +
                   std::to_string(kEncodeOptionsWithoutTargets) + ")");
  std::memcpy(&options, given, given->struct_size);
  options.struct_size = sizeof options;
  return options;
}

// The target of the options, if they set one; more than one, or one out of its range, is
// refused.
Result<std::optional<QualityTarget>> targetOf(const tav_encode_options& options) {
  const int set = (options.target_bytes != 0) + (options.target_psnr != 0) +
                  (options.target_ssim != 0);
  if (set > 1) return invalid("Error: more than one target for the encode (one at most)");
  if (options.target_bytes != 0)
    return std::optional(QualityTarget{QualityTarget::Kind::kBytes,
                                       static_cast<double>(options.target_bytes)});
  if (options.target_psnr != 0) {
    if (!(options.target_psnr > 0 && options.target_psnr < measure::kEqualPsnr))
      return invalid("Error: a PSNR target must be above 0 and below 99 dB");
    return std::optional(QualityTarget{QualityTarget::Kind::kPsnr, options.target_psnr});
  }
  if (options.target_ssim != 0) {
    if (!(options.target_ssim > 0 && options.target_ssim < 1))
      return invalid("Error: an SSIM target must be above 0 and below 1");
    return std::optional(QualityTarget{QualityTarget::Kind::kSsim, options.target_ssim});
  }
  return std::optional<QualityTarget>();
}

// The file of the options' quality, or of the quality their target leads to.
Result<std::vector<uint8_t>> encodeFile(Image&& image, const EncodeSettings& settings,
                                        const std::optional<QualityTarget>& target) {
  if (target) {
    Result<QualitySearch> found = searchQuality(image, settings, *target);
    if (!found) return found.error();
    return std::move(found->file);
  }
  Result<EncodedPicture> encoded = encodePicture(std::move(image), settings);
  if (!encoded) return encoded.error();
  return std::move(encoded->file);
}

// The caller's decode options (checked by checkSize), the fields an earlier struct lacks at
// their defaults; the defaults for none.
tav_decode_options decodeOptionsOf(const tav_decode_options* given) {
  tav_decode_options options{};
  tav_decode_options_init(&options);
  if (given != nullptr) std::memcpy(&options, given, given->struct_size);
  return options;
}

// Pictures of fewer pixels are coded and decoded on one thread when the call leaves the count
// to the runtime: the threads' starts and hand-overs cost more than they share (on a busy
// 15-core machine a 256x256 picture took 4.5 ms to encode on one thread and 7.2 on fifteen,
// 2.4 and 6.0 to decode on one and three, 32 and 47 ms at -e2). Effort 3 searches so much
// more per pixel that its threads pay from a quarter of that (146 ms on one thread, 120 on
// fifteen at 256x256; 43 and 63 at 128x128). A count the caller gives is kept; no count
// changes a byte.
constexpr uint64_t kOneThreadPixels = uint64_t{1} << 17;
constexpr uint64_t kOneThreadPixelsAtEffort3 = uint64_t{1} << 15;

int workersFor(int threads, uint64_t width, uint64_t height, int effort = 0) {
  const uint64_t below = effort >= 3 ? kOneThreadPixelsAtEffort3 : kOneThreadPixels;
  return threads == 0 && width * height < below ? 1 : threads;
}

EncodeSettings settingsOf(const tav_encode_options& options, WorkReport& report, int width,
                          int height) {
  EncodeSettings settings;
  settings.quality = options.quality;
  settings.subsampling = options.subsampling ? 1 : 0;
  settings.matrix = options.matrix;
  settings.effort = options.effort;
  settings.workers = workersFor(options.threads, static_cast<uint64_t>(width),
                                static_cast<uint64_t>(height), options.effort);
  settings.report = &report;
  return settings;
}

// Everything the encoder takes for granted about a picture. `bufferBytes` is the size of the
// caller's packed buffer, or 0 when the strided form has already checked its arguments.
Status checkPicture(int width, int height, int channels, size_t bufferBytes,
                    const tav_encode_options& options) {
  if (channels != 3 && channels != 4)
    return Error{ErrorKind::kUnsupported, "Error: pictures with " + std::to_string(channels) +
                                              " channels cannot be coded (3 or 4 are)"};
  // An empty picture is a bad argument, as in the strided form, not a limit.
  if (width < 1 || height < 1)
    return invalid("Error: a picture of " + std::to_string(width) + "x" +
                   std::to_string(height) + " is empty");
  const uint64_t pixelLimit = effectivePixelLimit(options.max_pixels);
  if (!withinPictureLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height), pixelLimit))
    return Error{ErrorKind::kLimitExceeded,
                 "Error: a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                     " is beyond the limit of " + std::to_string(pixelLimit) + " pixels"};
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (bufferBytes != 0 && bufferBytes != pixels * static_cast<size_t>(channels))
    return invalid("Error: the picture's buffer does not match its size");
  if (options.matrix < 0 || options.matrix >= kYuvMatrixCount)
    return invalid("Error: colour matrix must be 0..4");
  if (options.threads < 0) return badThreadCount(options.threads);
  return Status::ok();
}

// The file in memory of the library's own (tav_free), for the caller.
Status handOut(const std::vector<uint8_t>& file, uint8_t** out, size_t* outSize) {
  auto* memory = static_cast<uint8_t*>(std::malloc(file.empty() ? 1 : file.size()));
  if (memory == nullptr) throw std::bad_alloc();
  std::memcpy(memory, file.data(), file.size());
  *out = memory;
  *outSize = file.size();
  return Status::ok();
}

tav_info infoOf(const CodecFileView& view, const StreamHeader& header) {
  tav_info info{};
  info.struct_size = sizeof info;
  info.width = static_cast<int>(view.header.width());
  info.height = static_cast<int>(view.header.height());
  info.channels = view.header.channels();
  info.alpha = header.alpha ? 1 : 0;
  info.quality = header.quality;
  info.subsampling = header.subsampling != 0 ? 1 : 0;
  info.matrix = header.matrix;
  info.range_stream_bytes = static_cast<uint32_t>(view.rangeStream.size());
  info.raw_stream_bytes = static_cast<uint32_t>(view.rawStream.size());
  return info;
}

// The bytes that `height` rows of `rowBytes`, `stride` apart, reach; false past SIZE_MAX.
bool reach(size_t height, size_t rowBytes, size_t stride, size_t* bytes) {
  size_t before = 0;
  return !__builtin_mul_overflow(height - 1, stride, &before) &&
         !__builtin_add_overflow(before, rowBytes, bytes);
}

// Checks a caller's picture memory against the decoder's picture.
Status checkTarget(const tav_info& info, const uint8_t* pixels, size_t stride, size_t capacity) {
  const size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
  if (pixels == nullptr) return invalid("Error: no memory was given for the picture");
  if (stride < rowBytes)
    return invalid("Error: a stride of " + std::to_string(stride) + " bytes is shorter than a row of " +
                   std::to_string(rowBytes));
  size_t needed = 0;
  if (!reach(static_cast<size_t>(info.height), rowBytes, stride, &needed) || capacity < needed)
    return invalid("Error: " + std::to_string(capacity) + " bytes cannot hold a picture of " +
                   std::to_string(info.width) + "x" + std::to_string(info.height) + " with " +
                   std::to_string(info.channels) + " channels (" +
                   (needed != 0 ? std::to_string(needed) : std::string("more")) + " are needed)");
  return Status::ok();
}

Status openDecoder(const uint8_t* file, size_t fileSize, const tav_decode_options* given,
                   tav_decoder** out) {
  if (Status s = checkSize(given, "decode options", kEarlierDecodeOptions); !s) return s;
  const tav_decode_options options = decodeOptionsOf(given);
  WorkReport report(options.progress, options.progress_user);
  if (out == nullptr) return invalid("Error: no place was given for the decoder");
  *out = nullptr;
  if (file == nullptr && fileSize != 0) return invalid("Error: no file was given");
  if (options.threads < 0) return badThreadCount(options.threads);
  Result<CodecFileView> view =
      parseCodecFile(std::span<const uint8_t>(file, fileSize), options.max_pixels);
  if (!view) return view.error();
  const int workers = workersFor(options.threads, view->header.width(), view->header.height());
  Result<DecodedPlanes> planes = decodePlanes(*view, workers, &report);
  if (!planes) return planes.error();
  auto decoder = std::make_unique<tav_decoder>();
  decoder->info = infoOf(*view, planes->header);
  decoder->workers = workers;
  decoder->progress = options.progress;
  decoder->progressUser = options.progress_user;
  const int width = decoder->info.width;
  const int height = decoder->info.height;
  for (size_t index = 0; index < planes->modeCounts.size(); ++index) {
    const bool chroma = planes->subsampled() && index < 2;
    tav_plane_blocks blocks{};
    blocks.width = chroma ? chromaWidth(width) : width;
    blocks.height = chroma ? chromaHeight(height) : height;
    std::copy(planes->modeCounts[index].begin(), planes->modeCounts[index].end(), blocks.modes);
    decoder->blocks.push_back(blocks);
  }
  decoder->planes = std::move(*planes);
  if (options.post_filter) {
    const ReportedStage stage(&report, "post-filter");
    postFilterDecoded(decoder->planes, decoder->workers);
  }
  *out = decoder.release();
  return Status::ok();
}

struct DecoderCloser {
  void operator()(tav_decoder* decoder) const { tav_decoder_close(decoder); }
};
using OwnedDecoder = std::unique_ptr<tav_decoder, DecoderCloser>;

// Rows first .. first + count - 1 into checked memory, shared among the call's threads, each
// given a quarter of a megapixel or more: a band of a few megabytes then goes to a few threads
// rather than to every core, whose starts cost more than the rows on a busy machine.
constexpr ptrdiff_t kPixelsPerRowPart = 4 * kParallelPixels;

void makeRows(const DecodedPlanes& planes, int first, int count, uint8_t* out, size_t stride,
              int workers) {
  const ptrdiff_t rowsPerPart = std::max<ptrdiff_t>(1, kPixelsPerRowPart / planes.width);
  parallelRanges(count, rowsPerPart, [&](int, ptrdiff_t begin, ptrdiff_t end) {
    for (ptrdiff_t r = begin; r < end; ++r)
      pictureRow(planes, first + static_cast<int>(r), out + static_cast<size_t>(r) * stride);
  }, workers);
}

// The picture into checked memory; the planes are freed afterwards.
void makePicture(tav_decoder& decoder, uint8_t* pixels, size_t stride) {
  decoder.usedUp = true;
  WorkReport report(decoder.progress, decoder.progressUser);
  const ReportedStage stage(&report, "picture");
  const DecodedPlanes planes = std::move(decoder.planes);
  makeRows(planes, 0, planes.height, pixels, stride, decoder.workers);
}

Status copyInfo(const tav_info& from, tav_info* to) {
  if (to == nullptr) return Status::ok();
  if (Status s = checkSize(to, "an info struct"); !s) return s;
  *to = from;
  return Status::ok();
}

// What both encode calls check first, in this order: the options, the target they ask for,
// and the place for the file.
struct EncodeRequest {
  tav_encode_options options;
  std::optional<QualityTarget> target;
};

Result<EncodeRequest> encodeRequestOf(const tav_encode_options* given, uint8_t** out,
                                      size_t* out_size) {
  Result<tav_encode_options> options = encodeOptionsOf(given);
  if (!options) return options.error();
  Result<std::optional<QualityTarget>> target = targetOf(*options);
  if (!target) return target.error();
  if (out == nullptr || out_size == nullptr)
    return invalid("Error: no place was given for the file");
  return EncodeRequest{*options, *target};
}

}  // namespace
}  // namespace tav

using namespace tav;

extern "C" {

uint32_t tav_version(void) { return TAV_VERSION_NUMBER; }

int tav_version_compatible(uint32_t header_version) {
  return (header_version >> 16) == (TAV_VERSION_NUMBER >> 16) &&
         header_version <= TAV_VERSION_NUMBER;
}

const char* tav_status_string(tav_status status) {
  switch (status) {
    case TAV_OK: return "ok";
    case TAV_INVALID_ARGUMENT: return "invalid argument";
    case TAV_TRUNCATED: return "truncated";
    case TAV_DAMAGED: return "damaged";
    case TAV_UNSUPPORTED: return "unsupported";
    case TAV_LIMIT_EXCEEDED: return "limit exceeded";
    case TAV_OUT_OF_MEMORY: return "out of memory";
    case TAV_STOPPED: return "stopped";
    case TAV_TARGET_UNREACHABLE: return "target unreachable";
  }
  return "unknown status";
}

void tav_encode_options_init(tav_encode_options* options) {
  if (options == nullptr) return;
  *options = tav_encode_options{};
  options->struct_size = sizeof *options;
  options->quality = 200;
}

void tav_decode_options_init(tav_decode_options* options) {
  if (options == nullptr) return;
  *options = tav_decode_options{};
  options->struct_size = sizeof *options;
}

tav_status tav_inspect(const uint8_t* file, size_t file_size, uint64_t max_pixels,
                       tav_info* info, tav_message* message) {
  return guarded(message, [&]() -> Status {
    if (info == nullptr) return invalid("Error: no place was given for the file's headers");
    if (Status s = checkSize(info, "an info struct"); !s) return s;
    if (file == nullptr && file_size != 0) return invalid("Error: no file was given");
    Result<CodecFileView> view =
        parseCodecFile(std::span<const uint8_t>(file, file_size), max_pixels);
    if (!view) return view.error();
    Result<StreamHeader> header = peekStreamHeader(*view);
    if (!header) return header.error();
    *info = infoOf(*view, *header);
    return Status::ok();
  });
}

tav_status tav_encode(const uint8_t* pixels, int width, int height, int channels, size_t stride,
                      const tav_encode_options* options, uint8_t** out, size_t* out_size,
                      tav_message* message) {
  return guarded(message, [&]() -> Status {
    Result<EncodeRequest> request = encodeRequestOf(options, out, out_size);
    if (!request) return request.error();
    const tav_encode_options& chosen = request->options;
    const std::optional<QualityTarget>& target = request->target;
    WorkReport report(chosen.progress, chosen.progress_user);
    if (pixels == nullptr || width < 1 || height < 1 || (channels != 3 && channels != 4))
      return invalid("Error: encode needs pixels, a positive size and 3 or 4 channels");
    // Refused before the copy is made.
    if (Status s = checkPicture(width, height, channels, 0, chosen); !s) return s;
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    if (stride < rowBytes)
      return invalid("Error: a stride of " + std::to_string(stride) +
                     " bytes is shorter than a row of " + std::to_string(rowBytes));
    size_t reached = 0;
    if (!reach(static_cast<size_t>(height), rowBytes, stride, &reached))
      return invalid("Error: a stride of " + std::to_string(stride) + " bytes reaches past memory");
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.resize(rowBytes * static_cast<size_t>(height));
    for (size_t y = 0; y < static_cast<size_t>(height); ++y)
      std::memcpy(image.pixels.data() + y * rowBytes, pixels + y * stride, rowBytes);
    Result<std::vector<uint8_t>> file =
        encodeFile(std::move(image), settingsOf(chosen, report, width, height), target);
    if (!file) return file.error();
    return handOut(*file, out, out_size);
  });
}

tav_status tav_encode_in_place(uint8_t* pixels, size_t pixels_size, int width, int height,
                               int channels, const tav_encode_options* options,
                               tav_release_callback release, void* user, uint8_t** out,
                               size_t* out_size, tav_message* message) {
  return guarded(message, [&]() -> Status {
    Result<EncodeRequest> request = encodeRequestOf(options, out, out_size);
    if (!request) return request.error();
    const tav_encode_options& chosen = request->options;
    const std::optional<QualityTarget>& target = request->target;
    WorkReport report(chosen.progress, chosen.progress_user);
    // An empty buffer is a mismatch too, unless the size says empty (refused before).
    const size_t bytes = pixels == nullptr || pixels_size == 0 ? SIZE_MAX : pixels_size;
    if (Status s = checkPicture(width, height, channels, bytes, chosen); !s) return s;
    if (target) {
      // A search codes the picture many times: it works in a copy, and the caller's buffer
      // is given back at once.
      Image image;
      image.width = width;
      image.height = height;
      image.channels = channels;
      image.pixels.assign(pixels, pixels + pixels_size);
      if (release != nullptr) release(user);
      Result<std::vector<uint8_t>> file =
        encodeFile(std::move(image), settingsOf(chosen, report, width, height), target);
      if (!file) return file.error();
      return handOut(*file, out, out_size);
    }
    Result<EncodedPicture> encoded = encodePicture(
        GivenPicture{pixels, width, height, channels, release, user},
        settingsOf(chosen, report, width, height));
    if (!encoded) return encoded.error();
    return handOut(encoded->file, out, out_size);
  });
}

tav_status tav_decoder_open(const uint8_t* file, size_t file_size,
                            const tav_decode_options* options, tav_decoder** decoder,
                            tav_message* message) {
  return guarded(message, [&] { return openDecoder(file, file_size, options, decoder); });
}

tav_status tav_decoder_info(const tav_decoder* decoder, tav_info* info) {
  return guarded(nullptr, [&]() -> Status {
    if (decoder == nullptr || info == nullptr) return invalid("");
    return copyInfo(decoder->info, info);
  });
}

tav_status tav_decoder_row(const tav_decoder* decoder, int y, uint8_t* out, size_t capacity) {
  if (decoder == nullptr || decoder->usedUp || out == nullptr || y < 0 ||
      y >= decoder->info.height ||
      capacity < static_cast<size_t>(decoder->info.width) * static_cast<size_t>(decoder->info.channels))
    return TAV_INVALID_ARGUMENT;
  pictureRow(decoder->planes, y, out);
  return TAV_OK;
}

tav_status tav_decoder_rows(const tav_decoder* decoder, int first, int count, uint8_t* out,
                            size_t stride, size_t capacity) {
  if (decoder == nullptr || decoder->usedUp || out == nullptr || first < 0 || count < 1 ||
      count > decoder->info.height - first)
    return TAV_INVALID_ARGUMENT;
  const size_t rowBytes =
      static_cast<size_t>(decoder->info.width) * static_cast<size_t>(decoder->info.channels);
  size_t needed = 0;
  if (stride < rowBytes || !reach(static_cast<size_t>(count), rowBytes, stride, &needed) ||
      capacity < needed)
    return TAV_INVALID_ARGUMENT;
  return guarded(nullptr, [&] {
    makeRows(decoder->planes, first, count, out, stride, decoder->workers);
    return Status::ok();
  });
}

tav_status tav_decoder_picture(tav_decoder* decoder, uint8_t* pixels, size_t stride,
                               size_t capacity, tav_message* message) {
  return guarded(message, [&]() -> Status {
    if (decoder == nullptr) return invalid("Error: no decoder was given");
    if (decoder->usedUp) return invalid("Error: the decoder's picture was taken before");
    if (Status s = checkTarget(decoder->info, pixels, stride, capacity); !s) return s;
    makePicture(*decoder, pixels, stride);
    return Status::ok();
  });
}

int tav_decoder_plane_count(const tav_decoder* decoder) {
  return decoder == nullptr ? 0 : static_cast<int>(decoder->blocks.size());
}

tav_status tav_decoder_plane_blocks(const tav_decoder* decoder, int plane,
                                    tav_plane_blocks* blocks) {
  if (decoder == nullptr || blocks == nullptr || plane < 0 ||
      plane >= static_cast<int>(decoder->blocks.size()))
    return TAV_INVALID_ARGUMENT;
  *blocks = decoder->blocks[static_cast<size_t>(plane)];
  return TAV_OK;
}

void tav_decoder_close(tav_decoder* decoder) { delete decoder; }

tav_status tav_decode_into(const uint8_t* file, size_t file_size,
                           const tav_decode_options* options, uint8_t* pixels, size_t stride,
                           size_t capacity, tav_info* info, tav_message* message) {
  return guarded(message, [&]() -> Status {
    if (Status s = checkSize(options, "decode options", kEarlierDecodeOptions); !s) return s;
    if (Status s = checkSize(info, "an info struct"); !s) return s;
    const tav_decode_options chosen = decodeOptionsOf(options);
    if (file == nullptr && file_size != 0) return invalid("Error: no file was given");
    if (chosen.threads < 0) return badThreadCount(chosen.threads);
    // The memory is held to the headers before anything is decoded.
    Result<CodecFileView> view =
        parseCodecFile(std::span<const uint8_t>(file, file_size), chosen.max_pixels);
    if (!view) return view.error();
    Result<StreamHeader> header = peekStreamHeader(*view);
    if (!header) return header.error();
    const tav_info headers = infoOf(*view, *header);
    if (Status s = copyInfo(headers, info); !s) return s;
    if (Status s = checkTarget(headers, pixels, stride, capacity); !s) return s;
    tav_decoder* opened = nullptr;
    if (Status s = openDecoder(file, file_size, &chosen, &opened); !s) return s;
    OwnedDecoder decoder(opened);
    makePicture(*decoder, pixels, stride);
    return Status::ok();
  });
}

tav_status tav_decode(const uint8_t* file, size_t file_size, const tav_decode_options* options,
                      uint8_t** pixels, tav_info* info, tav_message* message) {
  return guarded(message, [&]() -> Status {
    if (pixels == nullptr || info == nullptr)
      return invalid("Error: no place was given for the picture");
    *pixels = nullptr;
    if (Status s = checkSize(info, "an info struct"); !s) return s;
    tav_decoder* opened = nullptr;
    if (Status s = openDecoder(file, file_size, options, &opened); !s) return s;
    OwnedDecoder decoder(opened);
    const size_t rowBytes =
        static_cast<size_t>(decoder->info.width) * static_cast<size_t>(decoder->info.channels);
    const size_t bytes = rowBytes * static_cast<size_t>(decoder->info.height);
    auto* memory = static_cast<uint8_t*>(std::malloc(bytes));
    if (memory == nullptr) throw std::bad_alloc();
    makePicture(*decoder, memory, rowBytes);
    *pixels = memory;
    *info = decoder->info;
    return Status::ok();
  });
}

tav_status tav_decode_rows(const uint8_t* file, size_t file_size,
                           const tav_decode_options* options, tav_row_callback callback,
                           void* user, tav_info* info, tav_message* message) {
  return guarded(message, [&]() -> Status {
    if (callback == nullptr) return invalid("Error: no row callback was given");
    if (Status s = checkSize(info, "an info struct"); !s) return s;
    tav_decoder* opened = nullptr;
    if (Status s = openDecoder(file, file_size, options, &opened); !s) return s;
    OwnedDecoder decoder(opened);
    if (Status s = copyInfo(decoder->info, info); !s) return s;
    const size_t rowBytes =
        static_cast<size_t>(decoder->info.width) * static_cast<size_t>(decoder->info.channels);
    std::vector<uint8_t> row(rowBytes);
    WorkReport report(decoder->progress, decoder->progressUser);
    const ReportedStage stage(&report, "rows");
    for (int y = 0; y < decoder->info.height; ++y) {
      pictureRow(decoder->planes, y, row.data());
      if (callback(user, y, row.data(), rowBytes) != 0)
        return Error{ErrorKind::kStopped,
                     "Error: the row callback stopped the decode at row " + std::to_string(y)};
    }
    return Status::ok();
  });
}

tav_status tav_measure(const uint8_t* original, int original_channels, size_t original_stride,
                       const uint8_t* decoded, int decoded_channels, size_t decoded_stride,
                       int width, int height, tav_measures* measures, tav_message* message) {
  return guarded(message, [&]() -> Status {
    if (measures == nullptr) return invalid("Error: no place was given for the measures");
    if (Status s = checkSize(measures, "a measures struct"); !s) return s;
    if (original == nullptr || decoded == nullptr || width < 1 || height < 1)
      return invalid("Error: measuring needs two pictures of a positive size");
    const measure::PixelView views[2] = {
        {original, width, height, original_channels, original_stride},
        {decoded, width, height, decoded_channels, decoded_stride}};
    for (const measure::PixelView& view : views) {
      if (view.channels != 3 && view.channels != 4)
        return invalid("Error: pictures with " + std::to_string(view.channels) +
                       " channels cannot be measured (3 or 4 are)");
      if (!withinPictureLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                               TAV_MAX_PIXELS))
        return Error{ErrorKind::kLimitExceeded, "Error: a picture of " + std::to_string(width) +
                                                    "x" + std::to_string(height) +
                                                    " is beyond the limits"};
      if (view.stride < static_cast<size_t>(width) * static_cast<size_t>(view.channels))
        return invalid("Error: a stride of " + std::to_string(view.stride) +
                       " bytes is shorter than a row");
    }
    const measure::Measures found = measure::measure(views[0], views[1]);
    measures->psnr_y = found.psnrY;
    measures->psnr_rgb = found.psnrRgb;
    measures->ssim_y = found.ssimY;
    return Status::ok();
  });
}

void tav_free(void* memory) { std::free(memory); }

const char* tav_matrix_name(int matrix) {
  return matrix >= 0 && matrix < kYuvMatrixCount ? YuvMatrixNames[static_cast<size_t>(matrix)]
                                                 : nullptr;
}

}  // extern "C"
