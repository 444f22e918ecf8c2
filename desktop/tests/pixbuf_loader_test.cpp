// SPDX-License-Identifier: Apache-2.0
// The GdkPixbuf loader as GdkPixbuf itself loads it, through a loaders cache that names the
// build tree's loader (GDK_PIXBUF_MODULE_FILE) and a MIME database that knows .tav files: whole files and files that arrive in pieces,
// scaled loads, and damaged files, against `tav d` and the C interface.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#include "desktop_fixtures.h"

namespace {

using tav::desktop::Picture;
using tav::desktop::PictureCase;

Picture fromPixbuf(GdkPixbuf* pixbuf) {
  Picture picture{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                  gdk_pixbuf_get_n_channels(pixbuf), {}};
  const size_t rowBytes = static_cast<size_t>(picture.width) * picture.channels;
  const auto* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < picture.height; ++y) {
    const auto* row = pixels + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf);
    picture.pixels.insert(picture.pixels.end(), row, row + rowBytes);
  }
  return picture;
}

struct Loaded {
  Picture picture;
  std::string error;  // GError's message; empty on success
};

// Through a GdkPixbufLoader, `chunk` bytes at a time (the type found from the first bytes, or
// named), optionally asked for a size; chunk 0 is gdk_pixbuf_new_from_file's whole-file load.
Loaded load(const std::vector<uint8_t>& file, size_t chunk, const char* type = nullptr,
            int width = 0, int height = 0) {
  Loaded loaded;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  GdkPixbufLoader* loader = nullptr;
  if (chunk == 0) {
    tav::testing::TempDir folder("tav-pixbuf");
    pixbuf = gdk_pixbuf_new_from_file(folder.save("picture.tav", file).c_str(), &error);
  } else {
    loader = type != nullptr ? gdk_pixbuf_loader_new_with_type(type, &error)
                             : gdk_pixbuf_loader_new();
    if (loader != nullptr && width > 0) gdk_pixbuf_loader_set_size(loader, width, height);
    bool ok = loader != nullptr;
    for (size_t at = 0; ok && at < file.size(); at += chunk) {
      ok = gdk_pixbuf_loader_write(loader, file.data() + at, std::min(chunk, file.size() - at),
                                   &error);
    }
    // Closed even after a failed write, as a viewer closes it; only the first error counts.
    if (loader != nullptr) {
      const bool closed = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr);
      if (ok && closed) pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    }
  }
  if (pixbuf != nullptr && error == nullptr) loaded.picture = fromPixbuf(pixbuf);
  if (error != nullptr) {
    loaded.error = error->message;
    g_error_free(error);
  } else if (pixbuf == nullptr) {
    loaded.error = "no picture and no error";
  }
  if (chunk == 0 && pixbuf != nullptr) g_object_unref(pixbuf);
  if (loader != nullptr) g_object_unref(loader);
  return loaded;
}

void expectSamePicture(const Picture& expected, const Picture& actual) {
  ASSERT_EQ(expected.width, actual.width);
  ASSERT_EQ(expected.height, actual.height);
  ASSERT_EQ(expected.channels, actual.channels);
  const auto mismatch =
      std::mismatch(expected.pixels.begin(), expected.pixels.end(), actual.pixels.begin());
  ASSERT_TRUE(mismatch.first == expected.pixels.end())
      << "first difference at sample " << (mismatch.first - expected.pixels.begin()) << ": "
      << int{*mismatch.first} << " against " << int{*mismatch.second};
}

TEST(PixbufLoader, IsFoundThroughTheCacheWithItsTypeAndExtension) {
  GSList* formats = gdk_pixbuf_get_formats();
  bool found = false;
  for (GSList* entry = formats; entry != nullptr; entry = entry->next) {
    auto* format = static_cast<GdkPixbufFormat*>(entry->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    if (std::string(name) == "tav") {
      found = true;
      gchar** types = gdk_pixbuf_format_get_mime_types(format);
      gchar** extensions = gdk_pixbuf_format_get_extensions(format);
      EXPECT_STREQ(types[0], "image/x-tav");
      EXPECT_STREQ(extensions[0], "tav");
      EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
      g_strfreev(types);
      g_strfreev(extensions);
    }
    g_free(name);
  }
  g_slist_free(formats);
  EXPECT_TRUE(found) << "GDK_PIXBUF_MODULE_FILE does not name the tav loader";
}

// Every picture of the table, whole and in pieces of 1, 7 and 4096 bytes, found by its first
// bytes: the pixels of `tav d`, exactly.
class PixbufPictures
    : public ::testing::TestWithParam<std::tuple<PictureCase, size_t>> {};

TEST_P(PixbufPictures, GiveTheProgramsPixels) {
  const auto& [shape, chunk] = GetParam();
  const Picture source = tav::desktop::syntheticPicture(shape.width, shape.height, shape.channels,
                                                        static_cast<uint32_t>(shape.width));
  const std::vector<uint8_t> file = tav::desktop::encodePicture(source, shape.subsampling);
  ASSERT_FALSE(file.empty());
  tav::testing::TempDir folder("tav-pixbuf");
  const Picture expected =
      tav::desktop::programDecode(folder.save("in.tav", file), folder.at("out.bmp"));
  ASSERT_EQ(expected.channels, shape.channels);
  const Loaded loaded = load(file, chunk);
  ASSERT_EQ(loaded.error, "");
  expectSamePicture(expected, loaded.picture);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PixbufPictures,
    ::testing::Combine(::testing::ValuesIn(tav::desktop::pictureCases()),
                       ::testing::Values(size_t{0}, size_t{1}, size_t{7}, size_t{4096})),
    [](const auto& test) {
      const size_t chunk = std::get<1>(test.param);
      return std::string(std::get<0>(test.param).name) +
             (chunk == 0 ? std::string("WholeFile") : "Pieces" + std::to_string(chunk));
    });

// The files of another implementation (the conformance vectors): the pixels `tav d` makes of
// them, and where every sample is defined, the pixels of that implementation's own decoder.
TEST(PixbufLoader, ReadsTheConformanceFilesAsTheDecoderDoes) {
  const std::string folder = std::string(TAV_CONFORMANCE_DIR) + "/decode/";
  std::ifstream manifest(folder + "manifest.tsv");
  std::string line;
  std::getline(manifest, line);
  int files = 0;
  tav::testing::TempDir work("tav-pixbuf");
  while (std::getline(manifest, line)) {
    const std::string name = line.substr(0, line.find('\t'));
    const bool exact = line.substr(line.rfind('\t') + 1) == "yes";
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = tav::testing::readBytes(folder + name + ".tav");
    const Picture expected = exact ? tav::desktop::readBmp(folder + name + ".bmp")
                                   : tav::desktop::programDecode(folder + name + ".tav",
                                                                 work.at(name + ".bmp"));
    ASSERT_GT(expected.width, 0);
    for (size_t chunk : {size_t{0}, size_t{7}}) {
      const Loaded loaded = load(file, chunk);
      ASSERT_EQ(loaded.error, "");
      // A 32-bit BMP is written for pictures with alpha; the loader gives RGBA for every
      // four-channel file.
      Picture actual = loaded.picture;
      if (expected.channels == 3 && actual.channels == 4) {
        Picture rgb{actual.width, actual.height, 3, {}};
        for (size_t i = 0; i < actual.pixels.size(); ++i) {
          if (i % 4 != 3) rgb.pixels.push_back(actual.pixels[i]);
        }
        actual = rgb;
      }
      expectSamePicture(expected, actual);
    }
    ++files;
  }
  EXPECT_GE(files, 30);
}

// A thumbnailer's load: asked for a smaller size, the loader makes that size itself, each
// pixel the mean of the source pixels it covers; asked for a larger one, it gives the picture
// and GdkPixbuf scales it.
TEST(PixbufLoader, MakesTheSizeAskedForFromTheMeansOfThePixelsCovered) {
  const Picture source = tav::desktop::syntheticPicture(203, 151, 4, 5);
  const std::vector<uint8_t> file = tav::desktop::encodePicture(source, 1);
  tav::testing::TempDir folder("tav-pixbuf");
  const Picture full = tav::desktop::programDecode(folder.save("in.tav", file), folder.at("out.bmp"));
  ASSERT_EQ(full.channels, 4);
  for (const auto& [width, height] : {std::pair{50, 37}, std::pair{1, 1}, std::pair{203, 20}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Picture expected{width, height, 4, {}};
    for (int y = 0; y < height; ++y) {
      const int y0 = y * full.height / height, y1 = (y + 1) * full.height / height;
      for (int x = 0; x < width; ++x) {
        const int x0 = x * full.width / width, x1 = (x + 1) * full.width / width;
        for (int c = 0; c < 4; ++c) {
          uint64_t sum = 0;
          for (int sy = y0; sy < y1; ++sy) {
            for (int sx = x0; sx < x1; ++sx) {
              sum += full.pixels[(static_cast<size_t>(sy) * full.width + sx) * 4 + c];
            }
          }
          const uint64_t count = static_cast<uint64_t>(y1 - y0) * (x1 - x0);
          expected.pixels.push_back(static_cast<uint8_t>((sum + count / 2) / count));
        }
      }
    }
    const Loaded loaded = load(file, 4096, nullptr, width, height);
    ASSERT_EQ(loaded.error, "");
    expectSamePicture(expected, loaded.picture);
  }
  const Loaded larger = load(file, 4096, nullptr, 406, 302);
  ASSERT_EQ(larger.error, "");
  EXPECT_EQ(larger.picture.width, 406);
  EXPECT_EQ(larger.picture.height, 302);
}

TEST(PixbufLoader, TellsTheSizeWithoutMakingThePicture) {
  const std::vector<uint8_t> file =
      tav::desktop::encodePicture(tav::desktop::syntheticPicture(67, 45, 3, 1), 0);
  tav::testing::TempDir folder("tav-pixbuf");
  int width = 0, height = 0;
  GdkPixbufFormat* format =
      gdk_pixbuf_get_file_info(folder.save("in.tav", file).c_str(), &width, &height);
  ASSERT_NE(format, nullptr);
  gchar* name = gdk_pixbuf_format_get_name(format);
  EXPECT_STREQ(name, "tav");
  g_free(name);
  EXPECT_EQ(width, 67);
  EXPECT_EQ(height, 45);
}

void putU32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Files cut short or broken are refused with a GError, whichever way they arrive.
TEST(PixbufLoader, RefusesTruncatedAndDamagedFilesWithAnError) {
  const std::vector<uint8_t> good =
      tav::desktop::encodePicture(tav::desktop::syntheticPicture(40, 30, 4, 3), 0);
  const uint32_t rangeCount = good[54] | good[55] << 8 | good[56] << 16 | good[57] << 24;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  std::vector<Case> cases;
  for (size_t length : {size_t{20}, size_t{54}, size_t{58}, size_t{61}, size_t{62},
                        size_t{58 + rangeCount}, good.size() - 1}) {
    cases.push_back({"cut", std::vector<uint8_t>(good.begin(), good.begin() + length)});
  }
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  cases.push_back({"a byte after the end", longer});
  std::vector<uint8_t> sixteenBits = good;
  sixteenBits[28] = 16;
  cases.push_back({"two channels", sixteenBits});
  std::vector<uint8_t> empty = good;
  putU32(empty, 18, 0);
  cases.push_back({"no width", empty});
  std::vector<uint8_t> huge = good;
  putU32(huge, 18, 1u << 20);
  putU32(huge, 22, 1u << 20);
  cases.push_back({"beyond the pixel limit", huge});
  std::vector<uint8_t> longCount = good;
  putU32(longCount, 54, 0xFFFFFFF0u);
  cases.push_back({"a count past the end", longCount});
  std::vector<uint8_t> scrambled = good;
  for (size_t at = 58; at < 58 + rangeCount; ++at) scrambled[at] ^= 0x5A;
  cases.push_back({"scrambled range-coded stream", scrambled});
  for (const Case& bad : cases) {
    SCOPED_TRACE(std::string(bad.name) + ", " + std::to_string(bad.file.size()) + " bytes");
    // Whether the C interface refuses it too (a scrambled stream may still decode).
    tav_info info{};
    info.struct_size = sizeof info;
    uint8_t* pixels = nullptr;
    const bool decodes =
        tav_decode(bad.file.data(), bad.file.size(), nullptr, &pixels, &info, nullptr) == TAV_OK;
    tav_free(pixels);
    for (size_t chunk : {size_t{0}, size_t{7}, size_t{4096}}) {
      const Loaded loaded = load(bad.file, chunk, "tav");
      EXPECT_EQ(loaded.error.empty(), decodes) << "chunk " << chunk << ": " << loaded.error;
    }
  }
}

// Counts that claim more than the loader could hold are refused once they are read, not
// after gigabytes have been taken in.
TEST(PixbufLoader, RefusesCountsBeyondFourGibibytesAsSoonAsTheyArrive) {
  const std::vector<uint8_t> good =
      tav::desktop::encodePicture(tav::desktop::syntheticPicture(8, 8, 3, 1), 0);
  const uint32_t rangeCount = good[54] | good[55] << 8 | good[56] << 16 | good[57] << 24;
  for (const auto& [at, count, written] :
       {std::tuple{size_t{54}, 0xFFFFFFF0u, size_t{58}},
        std::tuple{size_t{58} + rangeCount, 0xFFFFFFF0u, size_t{62} + rangeCount}}) {
    SCOPED_TRACE("count at " + std::to_string(at));
    std::vector<uint8_t> file = good;
    putU32(file, at, count);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tav", nullptr);
    ASSERT_NE(loader, nullptr);
    GError* error = nullptr;
    EXPECT_FALSE(gdk_pixbuf_loader_write(loader, file.data(), written, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, "Error: the TAV file's counts claim more than 4 GiB");
    g_error_free(error);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
}

// Every byte of a small file's streams altered in turn: the loader refuses exactly the files
// the C interface refuses, and gives the interface's pixels for the others.
TEST(PixbufLoader, AgreesWithTheCInterfaceOnEveryDamagedByte) {
  const std::vector<uint8_t> good =
      tav::desktop::encodePicture(tav::desktop::syntheticPicture(24, 17, 4, 9), 1);
  for (size_t at = 54; at < good.size(); ++at) {
    std::vector<uint8_t> file = good;
    file[at] ^= static_cast<uint8_t>(0x81 + at % 64);
    tav_info info{};
    info.struct_size = sizeof info;
    uint8_t* pixels = nullptr;
    const tav_status status = tav_decode(file.data(), file.size(), nullptr, &pixels, &info, nullptr);
    const Loaded loaded = load(file, 7, "tav");
    if (status != TAV_OK) {
      EXPECT_NE(loaded.error, "") << "byte " << at;
    } else {
      EXPECT_EQ(loaded.error, "") << "byte " << at;
      Picture expected{info.width, info.height, info.channels,
                       std::vector<uint8_t>(pixels, pixels + static_cast<size_t>(info.width) *
                                                                  info.height * info.channels)};
      expectSamePicture(expected, loaded.picture);
    }
    tav_free(pixels);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before GdkPixbuf's first call reads them: the build tree's loader and MIME type.
  g_setenv("GDK_PIXBUF_MODULE_FILE", TAV_PIXBUF_CACHE, TRUE);
  g_setenv("XDG_DATA_HOME", TAV_TEST_DATA_HOME, TRUE);
  return RUN_ALL_TESTS();
}
