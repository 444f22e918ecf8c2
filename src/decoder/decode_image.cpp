// SPDX-License-Identifier: Apache-2.0
// Decoding a whole codec file: stream header, planes in coding order, back to RGB.
#include "decoder/decode_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "color/color_convert.h"
#include "color/resample420.h"
#include "common/parallel.h"
#include "decoder/plane_decoder.h"
#include "filter/post_filter.h"

namespace tav {
namespace {

// Turns a parsed codec file into separate planes, and those planes into an RGB or RGBA picture.
// The stream header is checked first; then a fresh context reads the planes in coding order into
// buffers that DecodedPlanes owns. The same routine with null targets only reads the streams,
// which serves both the check before a large allocation and symbol reading. The post-filter
// changes planes in place, so it has to finish before rows are converted; after that, rows depend
// only on the planes and can be made in parallel.
size_t pixelCount(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

namespace {

// Planes from this size on are fresh pages; smaller ones are not worth a mapping.
constexpr size_t kMappedPlaneBytes = size_t{1} << 20;

}  // namespace

// Exactly one of pages_ and small_ holds the samples, and data_ points into it. A 1024 x 1024
// plane is 1048576 bytes, just enough for pages; one row less stays in the vector.
PlaneSamples::PlaneSamples(size_t count) : size_(count) {
  if (count >= kMappedPlaneBytes) {
    pages_ = std::make_unique<ZeroedPages>(count, true);
    data_ = static_cast<uint8_t*>(pages_->data());
  } else {
    small_.assign(count, 0);
    data_ = small_.data();
  }
}

// Allocates its own storage through the sizing constructor, because a copied data_ would still
// point into the other object's buffer. An empty source skips memcpy, since its pointer may be
// null.
PlaneSamples::PlaneSamples(const PlaneSamples& other) : PlaneSamples(other.size_) {
  if (size_ != 0) std::memcpy(data_, other.data_, size_);
}

// The copy is complete before the move assignment replaces anything, so a failed allocation leaves
// the old samples in place.
PlaneSamples& PlaneSamples::operator=(const PlaneSamples& other) {
  if (this != &other) *this = PlaneSamples(other);
  return *this;
}

PlaneSamples& PlaneSamples::operator=(const std::vector<uint8_t>& samples) {
  PlaneSamples copy(samples.size());
  if (!samples.empty()) std::memcpy(copy.data_, samples.data(), samples.size());
  // Without std::move this would pick the copying assignment and duplicate the samples a second
  // time.
  return *this = std::move(copy);
}

std::vector<uint8_t> DecodedPlanes::plane(int index) const {
  if (index < 0 || index >= channels) return {};
  // Listed in coding order. The bound on channels above means index 3 reaches alpha only in a
  // four-channel file.
  const PlaneSamples* const byIndex[] = {&v, &u, &y, &alpha};
  return byIndex[index]->copy();
}

// Reads through a reader of its own, so a later decode still starts at the beginning of the raw
// stream. Overrun is tested before the matrix, because fields read past the end mean nothing.
Result<StreamHeader> peekStreamHeader(const CodecFileView& file) {
  RawBitReader raw(file.rawStream);
  const StreamHeader header = readStreamHeader(raw, file.header.channels());
  if (raw.overrun()) return Error{ErrorKind::kTruncated, "Error: damaged TAV file: no stream header"};
  if (header.matrix >= kYuvMatrixCount)
    return Error{ErrorKind::kDamaged, "Error: damaged TAV file: colour matrix " +
                                          std::to_string(header.matrix) + " is not defined"};
  return header;
}

namespace {

// Where each plane goes; all null reads the streams through without reconstructing anything.
struct PlaneTargets {
  uint8_t* v = nullptr;
  uint8_t* u = nullptr;
  uint8_t* y = nullptr;
  uint8_t* alpha = nullptr;
};

// Decodes every plane in coding order with a fresh context.
Status decodeInCodingOrder(const CodecFileView& file, const StreamHeader& header,
                           const PlaneTargets& targets, DecoderPath path, int workers,
                           WorkReport* report, DecodedPlanes& planes) {
  const int width = static_cast<int>(file.header.width());
  const int height = static_cast<int>(file.header.height());
  const int channels = file.header.channels();
  auto ctx = std::make_unique<DecodeContext>();
  ctx->path = path;
  ctx->workers = workers;
  ctx->report = report;
  ctx->pictureSamples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                        static_cast<uint64_t>(channels);
  ctx->start(file.rangeStream, file.rawStream);
  // Skip the stream header, which the context's reader sees first.
  (void)readStreamHeader(ctx->raw, channels);
  const int quality = header.quality;

  // Chroma planes differ in size from Y here, so planes are decoded one by one. They share one
  // context and its streams, which fixes the order V, U, Y, alpha; the first error ends the
  // decode. Alpha passes the same last argument as Y.
  if (header.subsampling != 0) {
    const int cw = chromaWidth(width);
    const int ch = chromaHeight(height);
    if (Status s = decodePlane(*ctx, targets.v, cw, ch, quality, 0); !s) return s;
    if (Status s = decodePlane(*ctx, targets.u, cw, ch, quality, 1); !s) return s;
    if (Status s = decodePlane(*ctx, targets.y, width, height, quality, 2); !s) return s;
    if (channels == 4) {
      if (Status s = decodePlane(*ctx, targets.alpha, width, height, quality, 2); !s) return s;
    }
  } else {
    uint8_t* const byClass[] = {targets.v, targets.u, targets.y, targets.alpha};
    // The span stops at the channel count, so with three channels the null alpha pointer is not
    // handed on.
    const std::span<uint8_t* const> channelPlanes(byClass, static_cast<size_t>(channels));
    if (Status s = decodeChannels(*ctx, channelPlanes, width, height, quality); !s) return s;
  }
  // Reached only when every plane was read without error; an early return above leaves
  // planes.modeCounts as it was.
  finishReconstruction(*ctx);
  planes.modeCounts = std::move(ctx->modeCounts);
  return Status::ok();
}

// The picture is allocated whole before its streams are read. A file far smaller than the
// picture it claims therefore has its streams read through once without samples first, so
// that a few hostile bytes cannot make us allocate gigabytes: damage shows within a few
// superblocks, and a sound file of that kind (a nearly flat picture) reads quickly.
constexpr uint64_t kUncheckedPictureBytes = uint64_t{64} << 20;
constexpr uint64_t kUncheckedBytesPerFileByte = 256;

// Both limits must be exceeded. For example, 8000 x 8000 with 3 channels is 192000000 bytes, above
// the 67108864 limit, and divided by 256 gives 750000: streams totalling fewer bytes than that are
// read through first.
bool needsCheckBeforeAllocating(const CodecFileView& file) {
  const uint64_t pictureBytes = uint64_t{file.header.width()} * file.header.height() *
                                static_cast<uint64_t>(file.header.channels());
  const uint64_t fileBytes = file.rangeStream.size() + file.rawStream.size();
  return pictureBytes > kUncheckedPictureBytes &&
         pictureBytes / kUncheckedBytesPerFileByte > fileBytes;
}

}  // namespace

Result<DecodedPlanes> decodePlanes(const CodecFileView& file, int workers, WorkReport* report) {
  return decodePlanes(file, defaultDecoderPath(), workers, report);
}

Result<DecodedPlanes> decodePlanes(const CodecFileView& file, bool fastPath) {
  return decodePlanes(file, fastPath ? DecoderPath::kFast : DecoderPath::kPlain);
}

namespace {

// Superblocks of every plane of the file.
uint64_t fileSuperblocks(const CodecFileView& file, const StreamHeader& header) {
  const int width = static_cast<int>(file.header.width());
  const int height = static_cast<int>(file.header.height());
  const int channels = file.header.channels();
  if (header.subsampling == 0) return superblocksOf(width, height) * static_cast<uint64_t>(channels);
  // Two chroma planes, then Y and perhaps alpha at full size. For 130 x 70 with three channels,
  // chroma is 65 x 35, or 2 superblocks each, and Y takes 3 x 2, giving 4 + 6 = 10.
  return 2 * superblocksOf(chromaWidth(width), chromaHeight(height)) +
         superblocksOf(width, height) * static_cast<uint64_t>(channels - 2);
}

}  // namespace

Result<DecodedPlanes> decodePlanes(const CodecFileView& file, DecoderPath path, int workers,
                                   WorkReport* report) {
  Result<StreamHeader> header = peekStreamHeader(file);
  if (!header) return header.error();

  DecodedPlanes planes;
  planes.width = static_cast<int>(file.header.width());
  planes.height = static_cast<int>(file.header.height());
  planes.channels = file.header.channels();
  planes.header = *header;
  if (needsCheckBeforeAllocating(file)) {
    // The enclosing braces end this stage before "planes" begins, as one report follows only one
    // stage at a time.
    const ReportedStage stage(report, "check", fileSuperblocks(file, *header));
    if (Status s = decodeInCodingOrder(file, *header, PlaneTargets{}, path, workers, report, planes); !s) return s.error();
  }

  const int width = planes.width;
  const int height = planes.height;
  // Blocks in keep mode write nothing: their samples stay at zero.
  const size_t chroma = planes.subsampled()
                            ? pixelCount(chromaWidth(width), chromaHeight(height))
                            : pixelCount(width, height);
  planes.y = PlaneSamples(pixelCount(width, height));
  planes.u = PlaneSamples(chroma);
  planes.v = PlaneSamples(chroma);
  if (planes.channels == 4) planes.alpha = PlaneSamples(pixelCount(width, height));
  const PlaneTargets targets = {planes.v.data(), planes.u.data(), planes.y.data(),
                                planes.channels == 4 ? planes.alpha.data() : nullptr};
  const ReportedStage stage(report, "planes", fileSuperblocks(file, *header));
  if (Status s = decodeInCodingOrder(file, *header, targets, path, workers, report, planes); !s) return s.error();
  return planes;
}

// Runs with one worker and no report. The planes object only receives the mode counts and is
// dropped; its sample buffers stay empty.
Status readSymbols(const CodecFileView& file, DecoderPath path) {
  Result<StreamHeader> header = peekStreamHeader(file);
  if (!header) return header.error();
  DecodedPlanes planes;
  return decodeInCodingOrder(file, *header, PlaneTargets{}, path, 1, nullptr, planes);
}

// Filters in place, so calling it twice would filter twice. With 4:2:0 all three colour planes go
// through together; otherwise only Y changes. Alpha is left alone in both cases.
void postFilterDecoded(DecodedPlanes& planes, int workers) {
  if (planes.width <= 0 || planes.height <= 0) return;
  if (planes.subsampled()) {
    postFilterPlanes(planes.y.data(), planes.u.data(), planes.v.data(), planes.width,
                     planes.height, 3, 10, workers);
  } else {
    // Y alone, as in byte 2 of the interleaved image.
    postFilterPlane(planes.y.data(), planes.width, planes.height, 3, 5, postFilterKernels(),
                    workers);
  }
}

void pictureRow(const DecodedPlanes& planes, int row, uint8_t* out) {
  const size_t width = static_cast<size_t>(planes.width);
  const size_t start = static_cast<size_t>(row) * width;
  const unsigned matrix = static_cast<unsigned>(planes.header.matrix);
  const int channels = planes.channels;
  if (planes.subsampled()) {
    // Two picture rows share a chroma row: at width 5, rows 6 and 7 both use chroma row 3, which
    // starts at sample 9.
    const size_t chromaStart = static_cast<size_t>(row / 2) * chromaWidth(planes.width);
    yuvRowToRgbHalfChroma(planes.y.data() + start, planes.u.data() + chromaStart,
                          planes.v.data() + chromaStart, planes.width, matrix, channels, out);
  } else {
    yuvRowToRgb(planes.y.data() + start, planes.u.data() + start, planes.v.data() + start,
                planes.width, matrix, channels, out);
  }
  // Runs after the colour conversion so that the stored alpha is what ends up in every fourth
  // byte.
  if (channels == 4) {
    const uint8_t* alpha = planes.alpha.data() + start;
    for (size_t x = 0; x < width; ++x) out[x * 4 + 3] = alpha[x];
  }
}

// Takes the planes by value, so the filter works on this function's own samples; a caller that is
// done with them can move them in.
Image planesToPicture(DecodedPlanes planes, bool postFilter, int workers) {
  Image image;
  image.width = planes.width;
  image.height = planes.height;
  image.channels = planes.channels;
  if (postFilter) postFilterDecoded(planes, workers);
  image.pixels.resize(pixelCount(planes.width, planes.height) * planes.channels);
  // Has to come before the division by planes.width below, which would otherwise divide by zero
  // for an empty picture.
  if (image.pixels.empty()) return image;
  const size_t rowBytes = static_cast<size_t>(planes.width) * planes.channels;
  // At least one row per part, even when a single row is wider than kParallelPixels.
  const ptrdiff_t rowsPerPart = std::max<ptrdiff_t>(1, kParallelPixels / planes.width);
  parallelRanges(planes.height, rowsPerPart, [&](int, ptrdiff_t begin, ptrdiff_t end) {
    for (ptrdiff_t y = begin; y < end; ++y)
      pictureRow(planes, static_cast<int>(y), image.pixels.data() + y * rowBytes);
  }, workers);
  return image;
}

Result<Image> decodePicture(std::span<const uint8_t> fileBytes, bool postFilter,
                            uint64_t maxPixels) {
  Result<CodecFileView> file = parseCodecFile(fileBytes, maxPixels);
  if (!file) return file.error();
  Result<DecodedPlanes> planes = decodePlanes(*file);
  if (!planes) return planes.error();
  return planesToPicture(std::move(*planes), postFilter);
}

}  // namespace tav
