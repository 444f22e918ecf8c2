// SPDX-License-Identifier: Apache-2.0
// Inputs that claim more than they hold: pictures cut short, tiny headers claiming huge
// pictures, codec files of keep blocks, endless devices, and reasons carrying control bytes.
// Each is refused with one line, fast and with little memory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/codec_file.h"
#include "bitstream/range_coder.h"
#include "bitstream/value_coding.h"
#include "decoder/model_tables.h"
#include "imageio/file_io.h"
#include "imageio/image_load.h"
#include "imageio/test_picture.h"
#include "picture_files.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

using testing::Bytes;
using testing::kBanner;

const std::string kLoader = "Errore nel caricamento immagine: ";
const std::string kNoInput = "Error opening input Image file supported\n";

bool printableLine(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

struct PictureCase {
  std::string name;
  Bytes file;
  // Trailing bytes that no decoder needs (a PNG's last CRC, a BMP's last row padding, a
  // GIF's trailer): cuts within them keep the whole picture.
  size_t tail = 0;
};

std::vector<PictureCase> picturesOfEveryFormat() {
  using namespace testing;
  const Image rgb = makeTestPicture(23, 17, false, 11);
  const Image rgba = makeTestPicture(23, 17, true, 12);
  const Image narrow = makeTestPicture(5, 9, false, 13);
  return {
      {"PNG RGB", pngFile(rgb), 4},
      {"PNG RGBA", pngFile(rgba), 4},
      {"BMP 24-bit", bmpFile(rgb), 3},
      {"BMP 32-bit", bmpFile(rgba), 0},
      {"TGA", tgaFile(rgb, false), 0},
      {"TGA run-length", tgaFile(rgb, true), 0},
      {"TGA run-length RGBA", tgaFile(rgba, true), 0},
      {"JPEG", jpegFile(rgb), 0},
      {"PPM", pnmFile(rgb, false, false), 0},
      {"PPM 16-bit", pnmFile(rgb, false, true), 0},
      {"PGM", pnmFile(rgb, true, false), 0},
      {"PGM 16-bit", pnmFile(rgb, true, true), 0},
      {"HDR run-length", hdrFile(rgb), 0},
      {"HDR flat", hdrFile(narrow), 0},
      {"PSD", psdFile(rgb, false), 0},
      {"PSD run-length", psdFile(rgba, true), 0},
      {"GIF", gifFile(rgb), 1},
      {"PIC", picFile(rgb), 0},
  };
}

TEST(TruncatedPictures, EveryCutOfEveryFormatIsRefusedWithOneLine) {
  for (const PictureCase& c : picturesOfEveryFormat()) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.file.size(), 100u);
    const Result<LoadedImage> whole = loadImageFromMemory(c.file);
    ASSERT_TRUE(whole) << whole.error().message;
    for (size_t keep = c.file.size() - c.tail; keep < c.file.size(); ++keep) {
      const Result<LoadedImage> cut = loadImageFromMemory(Bytes(c.file.begin(), c.file.begin() + static_cast<long>(keep)));
      ASSERT_TRUE(cut) << keep << ": " << cut.error().message;
      EXPECT_EQ(cut->image.pixels, whole->image.pixels) << keep;
    }
    for (size_t keep = 1; keep < c.file.size() - c.tail; ++keep) {
      const Result<LoadedImage> cut =
          loadImageFromMemory(Bytes(c.file.begin(), c.file.begin() + static_cast<long>(keep)));
      ASSERT_FALSE(cut) << "a cut to " << keep << " of " << c.file.size() << " bytes is accepted";
      EXPECT_EQ(cut.error().message.rfind(kLoader, 0), 0u) << cut.error().message;
      EXPECT_GT(cut.error().message.size(), kLoader.size());
      EXPECT_TRUE(printableLine(cut.error().message)) << cut.error().message;
    }
  }
}

}  // namespace
}  // namespace tav
