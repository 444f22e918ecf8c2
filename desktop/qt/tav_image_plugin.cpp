// SPDX-License-Identifier: Apache-2.0
#include "tav_image_plugin.h"

#include <QIODevice>
#include <QImage>
#include <QVariant>

#include <algorithm>
#include <cstring>

#include "tav/tav.h"

namespace {

// Connects Qt's image reading and writing to the TAV codec's C interface. The plugin answers by
// format name or, when no name is given, by peeking at the header, then creates a handler bound to
// the device. Header checks and size queries only peek, so a later read still starts at the file's
// first byte. Reading and writing hold the whole coded file in memory, and a quality has to be set
// before the write it is meant for.
constexpr int kHeaderBytes = 54;
constexpr int kBitCountAt = 28;

// Little-endian: bytes 2C 01 00 00 give 0x2C + 0x01 * 256 = 300. The unsigned cast keeps bytes of
// 0x80 and above from being sign-extended into the higher bits.
uint32_t readU32(const QByteArray& bytes, int at) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
  return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
         uint32_t{data[3]} << 24;
}

// Zero but for the width and height (18..25) and a bit count of 24 or 32 at 28.
bool isHeader(const QByteArray& header) {
  // A peek near the end of a short file returns fewer bytes, so the size is checked before any
  // indexing.
  if (header.size() < kHeaderBytes) return false;
  for (int at = 0; at < kHeaderBytes; ++at) {
    if ((at >= 18 && at < 26) || at == kBitCountAt) continue;
    if (header[at] != 0) return false;
  }
  return header[kBitCountAt] == 24 || header[kBitCountAt] == 32;
}

}  // namespace

bool TavImageHandler::canRead(QIODevice* device) {
  return device != nullptr && isHeader(device->peek(kHeaderBytes));
}

bool TavImageHandler::canRead() const {
  if (!canRead(device())) return false;
  // For a file recognised by its content, this supplies the format name that the reader reports.
  setFormat("tav");
  return true;
}

bool TavImageHandler::read(QImage* image) {
  const QByteArray file = device()->readAll();
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.constData());
  const auto size = static_cast<size_t>(file.size());
  tav_info info{};
  info.struct_size = sizeof info;
  tav_message message{};
  if (tav_inspect(bytes, size, 0, &info, &message) != TAV_OK) {
    qWarning("%s", message.text);
    return false;
  }
  // Within QImageReader's allocation limit, as Qt's own readers allocate.
  QImage picture;
  if (!allocateImage(QSize(info.width, info.height),
                     info.channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888,
                     &picture)) {
    qWarning("Error: no memory for a TAV picture of %dx%d", info.width, info.height);
    return false;
  }
  tav_decode_options options;
  tav_decode_options_init(&options);
  // The stride is passed because QImage pads rows to four bytes: 67 RGB pixels take 201 bytes in a
  // row of 204. The caller's image is replaced only after the decode succeeds.
  if (tav_decode_into(bytes, size, &options, picture.bits(),
                      static_cast<size_t>(picture.bytesPerLine()),
                      static_cast<size_t>(picture.sizeInBytes()), nullptr, &message) != TAV_OK) {
    qWarning("%s", message.text);
    return false;
  }
  *image = std::move(picture);
  return true;
}

bool TavImageHandler::write(const QImage& image) {
  const bool alpha = image.hasAlphaChannel();
  const QImage picture =
      image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  // A null image, or a conversion that fails, ends here before the codec is called.
  if (picture.isNull()) return false;
  tav_encode_options options;
  tav_encode_options_init(&options);
  // QImageWriter's scale of 0..100 onto the codec's 1..1000.
  if (quality_ >= 0) options.quality = std::max(1, quality_ * 10);
  uint8_t* file = nullptr;
  size_t fileSize = 0;
  tav_message message{};
  if (tav_encode(picture.constBits(), picture.width(), picture.height(), alpha ? 4 : 3,
                 static_cast<size_t>(picture.bytesPerLine()), &options, &file, &fileSize,
                 &message) != TAV_OK) {
    qWarning("%s", message.text);
    return false;
  }
  const qint64 written = device()->write(reinterpret_cast<const char*>(file),
                                         static_cast<qint64>(fileSize));
  // The codec allocated this buffer, so its own function releases it, once the device has taken
  // the bytes.
  tav_free(file);
  // A short write, or -1 for an error, counts as failure.
  return written == static_cast<qint64>(fileSize);
}

bool TavImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == Quality;
}

QVariant TavImageHandler::option(ImageOption option) const {
  if (option == Quality) return quality_;
  if (option != Size && option != ImageFormat) return {};
  const QByteArray header = device() != nullptr ? device()->peek(kHeaderBytes) : QByteArray();
  if (!isHeader(header)) return {};
  if (option == Size) {
    // Clamped before the cast, so a stored width of 0xFFFFFFF0 gives 2147483647 rather than -16.
    return QSize(static_cast<int>(std::min<uint32_t>(readU32(header, 18), INT32_MAX)),
                 static_cast<int>(std::min<uint32_t>(readU32(header, 22), INT32_MAX)));
  }
  return header[kBitCountAt] == 32 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
}

void TavImageHandler::setOption(ImageOption option, const QVariant& value) {
  // The cap keeps the codec's quality at 1000 or less; negative values stay and select its
  // default.
  if (option == Quality) quality_ = std::min(value.toInt(), 100);
}

QImageIOPlugin::Capabilities TavImagePlugin::capabilities(QIODevice* device,
                                                          const QByteArray& format) const {
  if (format == "tav") return CanRead | CanWrite;
  // With no name given, the content decides, and only reading can be offered.
  if (!format.isEmpty()) return {};
  Capabilities capabilities;
  if (device != nullptr && device->isReadable() && TavImageHandler::canRead(device)) {
    capabilities |= CanRead;
  }
  return capabilities;
}

QImageIOHandler* TavImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  // The caller owns the handler. Its format may be empty until canRead() recognises the file.
  auto* handler = new TavImageHandler;
  handler->setDevice(device);
  handler->setFormat(format);
  return handler;
}
