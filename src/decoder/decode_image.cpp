// Decoding a whole codec file: stream header, planes in coding order, back to RGB.
#include "decoder/decode_image.h"

#include <memory>
#include <string>

#include "color/color_convert.h"
#include "color/resample420.h"
#include "decoder/plane_decoder.h"
#include "filter/post_filter.h"

namespace tav {
namespace {

size_t pixelCount(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

std::vector<uint8_t> DecodedPlanes::plane(int index) const {
  if (subsampled()) {
    switch (index) {
      case 0: return v;
      case 1: return u;
      case 2: return y;
      default: return alpha;
    }
  }
  if (index >= channels) return {};
  std::vector<uint8_t> out(pixelCount(width, height));
  for (size_t i = 0; i < out.size(); ++i) out[i] = interleaved[i * channels + index];
  return out;
}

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
  uint8_t* interleaved = nullptr;
};

// Decodes every plane in coding order with a fresh context.
Status decodeInCodingOrder(const CodecFileView& file, const StreamHeader& header,
                           const PlaneTargets& targets, bool fastPath, DecodedPlanes& planes) {
  const int width = static_cast<int>(file.header.width());
  const int height = static_cast<int>(file.header.height());
  const int channels = file.header.channels();
  auto ctx = std::make_unique<DecodeContext>();
  ctx->path = fastPath ? DecoderPath::kFast : DecoderPath::kPlain;
  ctx->start(file.rangeStream, file.rawStream);
  // Skip the stream header, which the context's reader sees first.
  (void)readStreamHeader(ctx->raw, channels);
  const int quality = header.quality;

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
    if (Status s = decodeInterleaved(*ctx, targets.interleaved, width, height, channels, quality);
        !s)
      return s;
  }
  planes.modeCounts = std::move(ctx->modeCounts);
  return Status::ok();
}

// The picture is allocated whole before its streams are read. A file far smaller than the
// picture it claims therefore has its streams read through once without samples first, so
// that a few hostile bytes cannot make us allocate gigabytes: damage shows within a few
// superblocks, and a sound file of that kind (a nearly flat picture) reads quickly.
constexpr uint64_t kUncheckedPictureBytes = uint64_t{64} << 20;
constexpr uint64_t kUncheckedBytesPerFileByte = 256;

bool needsCheckBeforeAllocating(const CodecFileView& file) {
  const uint64_t pictureBytes = uint64_t{file.header.width()} * file.header.height() *
                                static_cast<uint64_t>(file.header.channels());
  const uint64_t fileBytes = file.rangeStream.size() + file.rawStream.size();
  return pictureBytes > kUncheckedPictureBytes &&
         pictureBytes / kUncheckedBytesPerFileByte > fileBytes;
}

}  // namespace

Result<DecodedPlanes> decodePlanes(const CodecFileView& file) {
  return decodePlanes(file, defaultDecoderPath() == DecoderPath::kFast);
}

Result<DecodedPlanes> decodePlanes(const CodecFileView& file, bool fastPath) {
  Result<StreamHeader> header = peekStreamHeader(file);
  if (!header) return header.error();

  DecodedPlanes planes;
  planes.width = static_cast<int>(file.header.width());
  planes.height = static_cast<int>(file.header.height());
  planes.channels = file.header.channels();
  planes.header = *header;
  if (needsCheckBeforeAllocating(file)) {
    if (Status s = decodeInCodingOrder(file, *header, PlaneTargets{}, fastPath, planes); !s) return s.error();
  }

  const int width = planes.width;
  const int height = planes.height;
  PlaneTargets targets;
  if (planes.subsampled()) {
    const int cw = chromaWidth(width);
    const int ch = chromaHeight(height);
    planes.y.assign(pixelCount(width, height), 0);
    planes.u.assign(pixelCount(cw, ch), 0);
    planes.v.assign(pixelCount(cw, ch), 0);
    if (planes.channels == 4) planes.alpha.assign(pixelCount(width, height), 0);
    targets = {planes.v.data(), planes.u.data(), planes.y.data(),
               planes.channels == 4 ? planes.alpha.data() : nullptr, nullptr};
  } else {
    planes.interleaved.assign(pixelCount(width, height) * planes.channels, 0);
    targets.interleaved = planes.interleaved.data();
  }
  if (Status s = decodeInCodingOrder(file, *header, targets, fastPath, planes); !s) return s.error();
  return planes;
}

Image planesToPicture(DecodedPlanes planes, bool postFilter) {
  Image image;
  image.width = planes.width;
  image.height = planes.height;
  image.channels = planes.channels;
  const unsigned matrix = static_cast<unsigned>(planes.header.matrix);
  if (planes.subsampled()) {
    if (postFilter)
      postFilterPlanes(planes.y.data(), planes.u.data(), planes.v.data(), planes.width,
                       planes.height, 3, 10);
    image.pixels.assign(pixelCount(planes.width, planes.height) * planes.channels, 0);
    upsample420(image.pixels.data(), planes.channels, planes.y.data(), planes.u.data(),
                planes.v.data(), planes.width, planes.height, matrix);
    if (planes.channels == 4) {
      for (size_t i = 0; i < planes.alpha.size(); ++i) image.pixels[i * 4 + 3] = planes.alpha[i];
    }
  } else {
    image.pixels = std::move(planes.interleaved);
    if (postFilter)
      postFilterInterleaved(image.pixels.data(), image.width, image.height, image.channels, 2,
                            3, 5);
    yuvToRgbImage(image.pixels.data(), image.width, image.height, image.channels, matrix);
  }
  return image;
}

Result<Image> decodePicture(std::span<const uint8_t> fileBytes, bool postFilter) {
  Result<CodecFileView> file = parseCodecFile(fileBytes);
  if (!file) return file.error();
  Result<DecodedPlanes> planes = decodePlanes(*file);
  if (!planes) return planes.error();
  return planesToPicture(std::move(*planes), postFilter);
}

}  // namespace tav
