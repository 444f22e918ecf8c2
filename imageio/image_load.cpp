// SPDX-License-Identifier: Apache-2.0
// Loading pictures through stb_image: probe, size check, decode, channel normalisation.
#include "imageio/image_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "common/cpu.h"
#include "common/limits.h"
#include "imageio/ascii_pixmap.h"
#include "imageio/file_io.h"
#include "imageio/photo_metadata.h"
#include "imageio/picture_checks.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace tav {

namespace {

constexpr const char* kLoadError = "Errore nel caricamento immagine: ";

Error loadError(ErrorKind kind, const std::string& reason) {
  return Error{kind, kLoadError + reason};
}

// stb_image records a reason with nearly every failure; a few leave it empty. Parts of some
// reasons come from the file, so they are printed with their control bytes escaped.
std::string stbReason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr && reason[0] != '\0' ? printableReason(reason) : "unknown failure";
}

// The size a header claims, within the limits (maxPixels as effectivePixelLimit reads it).
Status checkPictureSize(uint64_t width, uint64_t height, uint64_t maxPixels) {
  const uint64_t pixelLimit = effectivePixelLimit(maxPixels);
  if (width == 0 || height == 0)
    return loadError(ErrorKind::kDamaged, "picture of " + std::to_string(width) + "x" +
                                              std::to_string(height) + " is empty");
  if (withinPictureLimits(width, height, pixelLimit)) return Status::ok();
  return loadError(ErrorKind::kLimitExceeded,
                   "picture of " + std::to_string(width) + "x" + std::to_string(height) +
                       " exceeds the limit of " + std::to_string(pixelLimit) + " pixels (" +
                       std::to_string(kMaxDimension) + " on a side)");
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// Softimage PIC: a magic number, 84 bytes of version and comment, then "PICT".
bool isSoftimagePic(std::span<const uint8_t> bytes) {
  constexpr uint8_t kMagic[] = {0x53, 0x80, 0xF6, 0x34};
  constexpr uint8_t kPict[] = {'P', 'I', 'C', 'T'};
  return bytes.size() >= 92 && std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()) &&
         std::equal(std::begin(kPict), std::end(kPict), bytes.begin() + 88);
}

bool alphaOpaqueEverywhere(const std::vector<uint8_t>& rgba) {
  for (size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 255) return false;
  }
  return true;
}

// Where the samples of a binary 8-bit PPM (P6) begin, read from the first bytes of the file as
// stb_image v2.27 reads the header: "P6", then width, height and maximum value, each after
// whitespace and '#' comments, and the samples right after the one character that ends the
// maximum. Headers that stb_image would read otherwise (16-bit samples, numbers long enough to
// overflow its arithmetic, a header running into the end) give nothing.
struct PixmapLayout {
  int width = 0;
  int height = 0;
  size_t dataOffset = 0;
};

std::optional<PixmapLayout> binaryPixmapLayout(std::span<const uint8_t> head) {
  if (head.size() < 3 || head[0] != 'P' || head[1] != '6') return std::nullopt;
  size_t next = 2;
  char c = 0;
  // A header that reaches the end of `head` is left to stb_image, whose reads there differ.
  auto get8 = [&] {
    if (next >= head.size()) return false;
    c = static_cast<char>(head[next++]);
    return true;
  };
  auto isSpace = [&] {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  auto skipWhitespace = [&] {
    for (;;) {
      while (isSpace())
        if (!get8()) return false;
      if (c != '#') return true;
      while (c != '\n' && c != '\r')
        if (!get8()) return false;
    }
  };
  auto integer = [&](int& value) {
    value = 0;
    for (int digits = 0; c >= '0' && c <= '9'; ++digits) {
      if (digits == 9) return false;
      value = value * 10 + (c - '0');
      if (!get8()) return false;
    }
    return true;
  };
  PixmapLayout layout;
  int maximum = 0;
  if (!get8() || !skipWhitespace() || !integer(layout.width) || !skipWhitespace() ||
      !integer(layout.height) || !skipWhitespace() || !integer(maximum) || maximum > 255)
    return std::nullopt;
  layout.dataOffset = next;
  return layout;
}

// A binary 8-bit PPM read straight into the picture: the same pixels stb_image gives, without
// its copy of the file and of the picture. Anything else, damaged files included, and any
// failure here, is left to the general path and its messages.
std::optional<LoadedImage> loadPixmapDirectly(const std::string& path, uint64_t maxPixels) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Files beyond stb_image's int length are refused by the general path.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INT_MAX)
    return std::nullopt;
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
  uint8_t head[4096];
  const ssize_t headLength = ::pread(fd, head, sizeof head, 0);
  if (headLength <= 0) return std::nullopt;
  const std::optional<PixmapLayout> layout =
      binaryPixmapLayout(std::span<const uint8_t>(head, static_cast<size_t>(headLength)));
  if (!layout || layout->width < 1 || layout->height < 1 ||
      !withinPictureLimits(static_cast<uint64_t>(layout->width),
                           static_cast<uint64_t>(layout->height), maxPixels))
    return std::nullopt;
  const size_t sampleCount =
      static_cast<size_t>(layout->width) * static_cast<size_t>(layout->height) * 3;
  // A short file is damaged: stb_image's answer to it is left to stb_image.
  if (fileSize < layout->dataOffset || fileSize - layout->dataOffset < sampleCount)
    return std::nullopt;
  LoadedImage loaded;
  Image& image = loaded.image;
  image.width = layout->width;
  image.height = layout->height;
  image.channels = 3;
  image.pixels.resize(sampleCount);
  for (size_t done = 0; done < sampleCount;) {
    const ssize_t n = ::pread(fd, image.pixels.data() + done, sampleCount - done,
                              static_cast<off_t>(layout->dataOffset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // it shrank or failed: the general path will tell
    done += static_cast<size_t>(n);
  }
  return loaded;
}

Error tooLargeToDecode(uint64_t size) {
  return loadError(ErrorKind::kLimitExceeded,
                   "file of " + std::to_string(size) + " bytes is too large to decode");
}

}  // namespace

namespace {
Result<LoadedImage> decodeImage(std::span<const uint8_t> bytes, std::vector<uint8_t>* owner,
                                uint64_t maxPixels);
}  // namespace

Result<LoadedImage> loadImage(const std::string& path, uint64_t maxPixels) {
  // stb_image takes the length as an int: a larger file is refused before it is read.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) > static_cast<uint64_t>(INT_MAX))
    return tooLargeToDecode(static_cast<uint64_t>(info.st_size));
  if (!plainPathForced()) {
    if (std::optional<LoadedImage> direct = loadPixmapDirectly(path, maxPixels))
      return std::move(*direct);
  }
  Result<std::vector<uint8_t>> bytes = readWholeFile(path);
  // A pipe or a device that gives more than a picture file may hold.
  if (!bytes && bytes.error().kind == ErrorKind::kLimitExceeded)
    return loadError(
        ErrorKind::kLimitExceeded,
        "file of more than " + std::to_string(kMaxInputBytes) + " bytes is too large to decode");
  // The loader's own wording for a file it cannot get at, whatever the cause.
  if (!bytes) return loadError(ErrorKind::kIo, "can't fopen");
  return decodeImage(*bytes, &*bytes, maxPixels);
}

bool probeImageSize(std::span<const uint8_t> bytes, int& width, int& height) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  const PictureExamination exam = examinePicture(bytes);
  if (exam.claim) {
    width = static_cast<int>(std::min<uint64_t>(exam.claim->width, INT_MAX));
    height = static_cast<int>(std::min<uint64_t>(exam.claim->height, INT_MAX));
    return true;
  }
  int channels = 0;
  return exam.data.isOk() && stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()),
                                                   &width, &height, &channels) != 0;
}

Result<LoadedImage> loadImageFromMemory(std::span<const uint8_t> bytes, uint64_t maxPixels) {
  return decodeImage(bytes, nullptr, maxPixels);
}

namespace {

// `owner`, when given, holds `bytes` and is freed as soon as they are decoded, so the file,
// stb_image's buffer and the picture are never all held at once.
Result<LoadedImage> decodeImage(std::span<const uint8_t> bytes, std::vector<uint8_t>* owner,
                                uint64_t maxPixels) {
  // stb_image takes the length as an int.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return tooLargeToDecode(bytes.size());
  const int length = static_cast<int>(bytes.size());

  // Checked on the header and the length alone, so that a small file can make us allocate
  // neither a huge picture nor one that its data cannot fill.
  const PictureExamination exam = examinePicture(bytes);
  int width = 0;
  int height = 0;
  int nativeChannels = 0;
  uint64_t claimedWidth = 0;
  uint64_t claimedHeight = 0;
  if (exam.claim) {
    claimedWidth = exam.claim->width;
    claimedHeight = exam.claim->height;
  } else {
    if (!exam.data) return loadError(exam.data.error().kind, exam.data.error().message);
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &nativeChannels))
      return loadError(ErrorKind::kUnsupported, stbReason());
    claimedWidth = static_cast<uint64_t>(std::max(width, 0));
    claimedHeight = static_cast<uint64_t>(std::max(height, 0));
  }
  if (Status s = checkPictureSize(claimedWidth, claimedHeight, maxPixels); !s) return s.error();
  if (!exam.data) return loadError(exam.data.error().kind, exam.data.error().message);

  if (exam.asciiPixmap) {
    Result<Image> pixmap = decodeAsciiPixmap(bytes);
    if (!pixmap) return loadError(pixmap.error().kind, pixmap.error().message);
    LoadedImage loaded;
    loaded.image = std::move(*pixmap);
    return loaded;
  }

  // Taken before the decode, after which the file's bytes may be gone.
  PhotoMetadata metadata;
  if (exam.claim && (std::strcmp(exam.claim->format, "JPEG") == 0 ||
                     std::strcmp(exam.claim->format, "PNG") == 0))
    metadata = readPhotoMetadata(bytes);

  // stb_image's PIC loader decodes into four channels and, when the pixel data is damaged,
  // hands a null buffer to its channel conversion, which reads through it unless asked for
  // four channels; an opaque alpha channel is dropped below anyway. Every other picture is
  // decoded with its own channels: stb_image's conversion of 16-bit PNM samples to another
  // channel count reads past its buffer, so grey is expanded here instead.
  const int requested = isSoftimagePic(bytes) ? 4 : 0;
  int channels = 0;
  std::unique_ptr<stbi_uc, StbFree> decoded(
      stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, requested));
  if (!decoded) return loadError(ErrorKind::kDamaged, stbReason());
  if (owner != nullptr) std::vector<uint8_t>().swap(*owner);
  if (requested != 0) channels = requested;
  // The decode may disagree with the probe on a damaged file; the buffer is what counts.
  if (!withinPictureLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                           maxPixels) ||
      channels < 1 || channels > 4) {
    return loadError(ErrorKind::kDamaged, "unexpected picture geometry");
  }

  // Grey becomes RGB and grey with alpha RGBA, so that every picture reaching the codec
  // has colour channels.
  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  const int colourChannels = channels < 3 ? channels + 2 : channels;
  LoadedImage loaded;
  Image& image = loaded.image;
  image.width = width;
  image.height = height;
  image.channels = colourChannels;
  if (channels == colourChannels) {
    image.pixels.assign(decoded.get(), decoded.get() + pixelCount * channels);
  } else {
    image.pixels.resize(pixelCount * colourChannels);
    const stbi_uc* grey = decoded.get();
    for (size_t i = 0; i < pixelCount; ++i) {
      uint8_t* pixel = &image.pixels[i * colourChannels];
      pixel[0] = pixel[1] = pixel[2] = grey[i * channels];
      if (channels == 2) pixel[3] = grey[i * 2 + 1];
    }
  }
  decoded.reset();

  if (image.channels == 4 && alphaOpaqueEverywhere(image.pixels)) {
    // Compacted in place: pixel i moves to 3 * i, never ahead of where it is read.
    for (size_t i = 0; i < pixelCount; ++i) {
      image.pixels[3 * i] = image.pixels[4 * i];
      image.pixels[3 * i + 1] = image.pixels[4 * i + 1];
      image.pixels[3 * i + 2] = image.pixels[4 * i + 2];
    }
    // No shrink_to_fit: it would briefly hold both buffers, raising the peak for 1/4 saved.
    image.pixels.resize(pixelCount * 3);
    image.channels = 3;
  }
  loaded.alpha = image.channels == 4;
  loaded.grey = channels < 3;
  applyOrientation(image, metadata.orientation);
  loaded.orientation = metadata.orientation;
  loaded.iccProfile = std::move(metadata.iccProfile);
  loaded.iccProblem = std::move(metadata.iccProblem);
  return loaded;
}

}  // namespace

}  // namespace tav
