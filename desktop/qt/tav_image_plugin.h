// SPDX-License-Identifier: Apache-2.0
// The Qt image-format plugin of .tav files: QImageReader (and so every Qt or KDE program that
// opens pictures through it) reads them, and QImageWriter writes them. A client of libtav's C
// interface.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>

class TavImageHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  bool write(const QImage& image) override;
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;

  // The fixed bytes of the header, at the front of `device`, which is left where it was.
  static bool canRead(QIODevice* device);

 private:
  int quality_ = -1;  // QImageWriter's 0..100, or -1 for the codec's default
};

class TavImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "tav.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};
