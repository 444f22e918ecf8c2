// SPDX-License-Identifier: Apache-2.0
// Test-only helpers: files, PGM planes, the conformance manifests.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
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

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes; `tag` names it, so a folder left by a killed run says whose it was.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "tav") {
    std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool made() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::string at(const std::string& name) const { return (path_ / name).string(); }
  // Writes the bytes to `name` in the folder and returns the file's path.
  std::string save(const std::string& name, const std::vector<uint8_t>& bytes) const {
    writeBytes(at(name), bytes);
    return at(name);
  }

 private:
  std::filesystem::path path_;
};

// Whether `text` has the shape `shape`: each '#' a time (digits, a point, one digit), each '@'
// a word of lower-case letters and hyphens, each '~' one or more spaces, every other character
// itself. The program's timed lines are checked this way: std::regex trips GCC's warning of
// uninitialised use in the sanitizer builds.
inline bool hasShape(std::string_view text, std::string_view shape) {
  size_t at = 0;
  const auto run = [&](auto belongs) {
    const size_t from = at;
    while (at < text.size() && belongs(text[at])) ++at;
    return at > from;
  };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (const char s : shape) {
    if (s == '#') {
      if (!run(digit) || at + 1 >= text.size() || text[at] != '.' || !digit(text[at + 1]))
        return false;
      at += 2;
    } else if (s == '@') {
      if (!run([](char c) { return (c >= 'a' && c <= 'z') || c == '-'; })) return false;
    } else if (s == '~') {
      if (!run([](char c) { return c == ' '; })) return false;
    } else {
      if (at >= text.size() || text[at] != s) return false;
      ++at;
    }
  }
  return at == text.size();
}

}  // namespace tav::testing
