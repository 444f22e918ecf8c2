// Loading pictures through stb_image: probe, size check, decode, channel normalisation.
#include "imageio/image_load.h"

#include <climits>
#include <memory>
#include <string>

#include "common/limits.h"
#include "imageio/file_io.h"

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

// stb_image records a reason with every failure; the fallback is only a guard.
std::string stbReason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? reason : "unknown failure";
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

bool alphaOpaqueEverywhere(const std::vector<uint8_t>& rgba) {
  for (size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 255) return false;
  }
  return true;
}

}  // namespace

namespace {
Result<LoadedImage> decodeImage(std::span<const uint8_t> bytes, std::vector<uint8_t>* owner);
}  // namespace

Result<LoadedImage> loadImage(const std::string& path) {
  Result<std::vector<uint8_t>> bytes = readWholeFile(path);
  // The loader's own wording for a file it cannot get at, whatever the cause.
  if (!bytes) return loadError(ErrorKind::kIo, "can't fopen");
  return decodeImage(*bytes, &*bytes);
}

Result<LoadedImage> loadImageFromMemory(std::span<const uint8_t> bytes) {
  return decodeImage(bytes, nullptr);
}

namespace {

// `owner`, when given, holds `bytes` and is freed as soon as they are decoded, so the file,
// stb_image's buffer and the picture are never all held at once.
Result<LoadedImage> decodeImage(std::span<const uint8_t> bytes, std::vector<uint8_t>* owner) {
  // stb_image takes the length as an int.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    return loadError(ErrorKind::kLimitExceeded, "file of " + std::to_string(bytes.size()) +
                                                    " bytes is too large to decode");
  }
  const int length = static_cast<int>(bytes.size());

  int width = 0;
  int height = 0;
  int nativeChannels = 0;
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &nativeChannels)) {
    return loadError(ErrorKind::kUnsupported, stbReason());
  }
  // Checked on the header alone, so a tiny file cannot make us allocate a huge picture.
  if (!withinPictureLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    return loadError(ErrorKind::kLimitExceeded,
                     "picture of " + std::to_string(width) + "x" + std::to_string(height) +
                         " exceeds the limit of " + std::to_string(kMaxPixels) + " pixels (" +
                         std::to_string(kMaxDimension) + " on a side)");
  }

  // Grey and grey with alpha are expanded by stb_image so that every picture reaching
  // the codec has colour channels.
  const int requested = nativeChannels == 1 ? 3 : nativeChannels == 2 ? 4 : 0;
  int channels = 0;
  std::unique_ptr<stbi_uc, StbFree> decoded(
      stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, requested));
  if (!decoded) return loadError(ErrorKind::kDamaged, stbReason());
  if (owner != nullptr) std::vector<uint8_t>().swap(*owner);
  if (requested != 0) channels = requested;
  // The decode may disagree with the probe on a damaged file; the buffer is what counts.
  if (!withinPictureLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height)) ||
      channels < 3 || channels > 4) {
    return loadError(ErrorKind::kDamaged, "unexpected picture geometry");
  }

  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  LoadedImage loaded;
  Image& image = loaded.image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.pixels.assign(decoded.get(), decoded.get() + pixelCount * channels);
  decoded.reset();

  if (channels == 4 && alphaOpaqueEverywhere(image.pixels)) {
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
  return loaded;
}

}  // namespace

}  // namespace tav
