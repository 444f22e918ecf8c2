// SPDX-License-Identifier: Apache-2.0
// Test-only helpers: files, PGM planes, the conformance manifests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tav/version.h"

namespace tav::testing {

// The two lines every run of the program starts with.
inline const std::string kBanner = std::string("TAV codec lossy v. ") + TAV_VERSION_STRING +
                                   "\nLossy still-image codec: c compresses, d decompresses, v "
                                   "views\n";

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Pgm {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> samples;
};

// Binary PGM (P5, maxval 255) as the conformance vectors store planes.
inline Pgm readPgm(const std::string& path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  Pgm pgm;
  std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  std::istringstream header(text);
  std::string magic;
  int maxval = 0;
  header >> magic >> pgm.width >> pgm.height >> maxval;
  const size_t start = static_cast<size_t>(header.tellg()) + 1;
  const size_t count = static_cast<size_t>(pgm.width) * pgm.height;
  if (magic != "P5" || maxval != 255 || bytes.size() < start + count) return {};
  pgm.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                     bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
  return pgm;
}

// Rows of a tab-separated manifest, header line skipped.
inline std::vector<std::vector<std::string>> readManifest(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::istringstream fieldStream(line);
    std::string field;
    while (std::getline(fieldStream, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

}  // namespace tav::testing
