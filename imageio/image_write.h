// SPDX-License-Identifier: Apache-2.0
// Writing decoded pictures: BMP and binary PNM (.ppm, and .pam with alpha) by our own
// writers, PNG, JPEG and TGA through stb_image_write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tav {

// Where a picture goes. `name` is the output name as the user wrote it: the lines print it,
// and its extension chooses the format. The picture is written to that file, or to standard
// output when `standardOutput` is set (then as PNG when the name has no extension). Progress
// lines go to `progress`: standard error when standard output carries the picture.
struct PictureTarget {
  std::string name;
  bool standardOutput = false;
  std::FILE* progress = stdout;
};

// Checks made before anything is decoded, each printing its own error line: that the name
// chooses a format we write, and that the format can hold a picture of width x height
// (TGA and JPEG store 16-bit sides; JPEG readers stop at 65500).
bool pictureFormatKnown(const PictureTarget& target);
bool pictureFormatHolds(const PictureTarget& target, int width, int height);

bool writeImage(const PictureTarget& target, const uint8_t* pixels, int width, int height,
                int channels, bool alpha);
bool writesRowByRow(const PictureTarget& target);

// These print their progress lines on standard output and their error lines on standard
// error, as the program's console contract gives them, and return whether the file was
// written. The format follows the path's extension (case-insensitive).
bool writeImage(const std::string& path, const uint8_t* pixels, int width, int height,
                int channels, bool alpha);
bool writeBmp(const std::string& path, const uint8_t* pixels, int width, int height,
              int channels, bool alpha);

// Picture row `row` (top first, width x channels bytes): a pointer to it, or to `scratch`
// (room for one row) after writing it there.
using PictureRows = std::function<const uint8_t*(int row, uint8_t* scratch)>;
// Whether the path's format is written row by row (BMP, PPM, PAM), so that no whole picture
// is needed.
bool writesRowByRow(const std::string& path);
// writeBmp from rows made as they are needed.
bool writeBmpRows(const std::string& path, const PictureRows& rows, int width, int height,
                  int channels, bool alpha);
bool writeBmpRows(const PictureTarget& target, const PictureRows& rows, int width, int height,
                  int channels, bool alpha);
// Any format that writesRowByRow, from rows made as they are needed.
bool writePictureRows(const PictureTarget& target, const PictureRows& rows, int width,
                      int height, int channels, bool alpha);
// Picture rows first .. first + count - 1 (top first), one after another at out; called from
// several threads at once, for different rows.
using PictureBand = std::function<void(int first, int count, uint8_t* out)>;
// Runs body(0) .. body(parts - 1), each on a thread of its own where it has one, and returns
// when all are done.
using PartRunner = std::function<void(int parts, const std::function<void(int part)>& body)>;
// writePictureRows for a file (not standard output) whose rows the caller makes on threads:
// the file is made in place, `parts` parts of its rows at once, each through `band`; where
// the file cannot be made in place, its rows are made one at a time in order.
bool writePictureBands(const PictureTarget& target, const PictureBand& band,
                       const PartRunner& run, int parts, int width, int height, int channels,
                       bool alpha);
bool writeWithStb(const std::string& path, const uint8_t* pixels, int width, int height,
                  int channels);
bool writeWithStb(const PictureTarget& target, const uint8_t* pixels, int width, int height,
                  int channels);

// The BMP file in memory: 24-bit (54-byte header) or, with alpha, 32-bit (122-byte header).
std::vector<uint8_t> encodeBmp(const uint8_t* pixels, int width, int height, int channels,
                               bool alpha);

}  // namespace tav
