// SPDX-License-Identifier: Apache-2.0
// The statistics of a run: what a codec file gives against its original (size, bits per
// pixel, PSNR, SSIM, quality) and how long each stage took, as `c -i` and
// `tav-info --compare` print them.
#pragma once

#include <tav/tav.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tav {

struct FileMeasures {
  uint64_t bytes = 0;
  int width = 0;
  int height = 0;
  int quality = 0;
  Measures measures;

  double bitsPerPixel() const;
};

struct StageTime {
  std::string name;
  double milliseconds = 0;
};

// Times the stages of a run one after another: each lap ends the stage it names.
class StageClock {
 public:
  void lap(std::string name);
  const std::vector<StageTime>& stages() const { return stages_; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::vector<StageTime> stages_;
};

// The codec file `file` decoded (without the post-filter) and measured against `original`.
Result<FileMeasures> measureFile(const std::vector<uint8_t>& file, const Image& original);

// Lines of "  name  value", in the layout of tav-info's report: size, bits per pixel,
// PSNR Y and RGB, SSIM Y, quality.
std::string measureLines(const FileMeasures& file);
// "  time NAME  N ms" for each stage.
std::string stageLines(const std::vector<StageTime>& stages);
// The same as members of a JSON object ("size": ..., ...), each line `indent` blanks in.
std::string measureJson(const FileMeasures& file, int indent);
std::string stageJson(const std::vector<StageTime>& stages, int indent);

}  // namespace tav
