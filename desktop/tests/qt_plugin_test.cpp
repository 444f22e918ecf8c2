// SPDX-License-Identifier: Apache-2.0
// The Qt image plugin as Qt loads it (QT_PLUGIN_PATH names the build tree's plugins, the
// offscreen platform stands in for a screen): QImageReader reads .tav files by their name or
// their first bytes with the pixels of `tav d`, refuses damaged ones, and QImageWriter writes
// files the codec reads.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_fixtures.h"

namespace {

using tav::desktop::Picture;
using tav::desktop::PictureCase;

Picture fromImage(const QImage& image) {
  Picture picture{image.width(), image.height(), image.hasAlphaChannel() ? 4 : 3, {}};
  const QImage packed = image.convertToFormat(picture.channels == 4 ? QImage::Format_RGBA8888
                                                                    : QImage::Format_RGB888);
  const size_t rowBytes = static_cast<size_t>(picture.width) * picture.channels;
  for (int y = 0; y < picture.height; ++y) {
    const uchar* row = packed.constScanLine(y);
    picture.pixels.insert(picture.pixels.end(), row, row + rowBytes);
  }
  return picture;
}

TEST(QtPlugin, IsListedForItsFormatAndType) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("tav"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-tav"));
  EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("tav"));
}

class QtPictures : public ::testing::TestWithParam<PictureCase> {};

// By name, and under a name that says nothing (found by its first bytes).
TEST_P(QtPictures, GiveTheProgramsPixels) {
  const PictureCase& shape = GetParam();
  const Picture source = tav::desktop::syntheticPicture(shape.width, shape.height, shape.channels,
                                                        static_cast<uint32_t>(shape.height));
  const std::vector<uint8_t> file = tav::desktop::encodePicture(source, shape.subsampling);
  tav::testing::TempDir folder("tav-qt");
  const Picture expected =
      tav::desktop::programDecode(folder.save("in.tav", file), folder.at("out.bmp"));
  ASSERT_EQ(expected.channels, shape.channels);
  for (const char* name : {"in.tav", "renamed.bin"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.save(name, file);
    QImageReader reader(QString::fromStdString(path));
    EXPECT_EQ(reader.format(), "tav");
    EXPECT_EQ(reader.size(), QSize(shape.width, shape.height));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    const Picture actual = fromImage(image);
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.channels, expected.channels);
    EXPECT_TRUE(actual.pixels == expected.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, QtPictures, ::testing::ValuesIn(tav::desktop::pictureCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(QtPlugin, RefusesTruncatedAndDamagedFiles) {
  const std::vector<uint8_t> good =
      tav::desktop::encodePicture(tav::desktop::syntheticPicture(40, 30, 3, 3), 0);
  std::vector<std::vector<uint8_t>> bad;
  for (size_t length : {size_t{54}, size_t{61}, good.size() - 1}) {
    bad.emplace_back(good.begin(), good.begin() + length);
  }
  bad.push_back(good);
  bad.back().push_back(0);
  bad.push_back(good);
  bad.back()[54] = 0xFF;  // a range-coded stream longer than the file
  for (const std::vector<uint8_t>& file : bad) {
    SCOPED_TRACE(std::to_string(file.size()) + " bytes");
    QByteArray bytes(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "tav");
    EXPECT_TRUE(reader.read().isNull());
  }
}

// A picture beyond QImageReader's allocation limit is refused before its memory is taken.
TEST(QtPlugin, KeepsToTheReadersAllocationLimit) {
  const std::vector<uint8_t> file =
      tav::desktop::encodePicture(tav::desktop::syntheticPicture(1200, 1000, 3, 4), 1);
  QByteArray bytes(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
  const int limit = QImageReader::allocationLimit();
  for (const int megabytes : {2, 0}) {
    QImageReader::setAllocationLimit(megabytes);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "tav");
    EXPECT_EQ(reader.read().isNull(), megabytes != 0) << megabytes << " MB";
  }
  QImageReader::setAllocationLimit(limit);
}

// Written through QImageWriter: the bytes tav_encode makes of the same pixels, at the
// codec's default quality or at ten times QImageWriter's.
TEST(QtPlugin, WritesTheBytesOfTheCInterface) {
  for (const auto& [channels, quality] : {std::pair{3, -1}, std::pair{4, -1}, std::pair{3, 35}}) {
    SCOPED_TRACE(std::to_string(channels) + " channels, quality " + std::to_string(quality));
    const Picture source = tav::desktop::syntheticPicture(64, 48, channels, 2);
    const QImage image(source.pixels.data(), source.width, source.height,
                       source.width * source.channels,
                       channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tav");
    writer.setQuality(quality);
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    const std::vector<uint8_t> expected =
        tav::desktop::encodePicture(source, 0, quality < 0 ? 200 : quality * 10);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == expected);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // No screen here, nor when CTest lists the tests; the plugin is the build tree's.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_PLUGIN_PATH", TAV_QT_PLUGIN_PATH);
  QGuiApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
