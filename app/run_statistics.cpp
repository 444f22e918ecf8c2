// SPDX-License-Identifier: Apache-2.0
// The statistics of a run, measured and laid out.
#include "app/run_statistics.h"

#include <cstdio>

namespace tav {
namespace {

// Measures a codec file against its original and lays out the results as text lines or JSON
// members. measureFile decodes the file, compares the two pictures and takes the quality from
// inspect; the first step that fails ends it with that step's error. StageClock gathers stage
// times independently of this. The layout functions only build strings, and the JSON ones leave
// the enclosing braces, the comma after their last member and the final newline to the caller.
std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string line(const char* name, const std::string& value) {
  // Name, value and newline together must fit 127 characters, since snprintf cuts off the rest.
  char text[128];
  std::snprintf(text, sizeof text, "  %-15s %s\n", name, value.c_str());
  return text;
}

}  // namespace

// Width and height must be above zero. They are widened before the multiplication, so a large
// picture cannot overflow int. 259200 bytes at 1920x1080 are 2073600 bits over 2073600 pixels, so
// 1.0.
double FileMeasures::bitsPerPixel() const {
  return 8.0 * static_cast<double>(bytes) /
         (static_cast<double>(width) * static_cast<double>(height));
}

void StageClock::lap(std::string name) {
  const auto now = std::chrono::steady_clock::now();
  stages_.push_back(
      {std::move(name), std::chrono::duration<double, std::milli>(now - start_).count()});
  // The reading that ends this stage also starts the next, so the laps add up without gaps to the
  // time since construction.
  start_ = now;
}

Result<FileMeasures> measureFile(const std::vector<uint8_t>& file, const Image& original) {
  Result<Image> decoded = decode(file);
  if (!decoded) return decoded.error();
  if (decoded->width != original.width || decoded->height != original.height)
    return Error{ErrorKind::kInvalidArgument,
                 "Error: the TAV file holds a picture of " + std::to_string(decoded->width) + "x" +
                     std::to_string(decoded->height) + ", the original is " +
                     std::to_string(original.width) + "x" + std::to_string(original.height)};
  Result<Measures> measures = compare(original, *decoded);
  if (!measures) return measures.error();
  Result<FileInfo> info = inspect(file);
  if (!info) return info.error();
  FileMeasures found;
  found.bytes = file.size();
  found.width = original.width;
  found.height = original.height;
  found.quality = info->quality;
  found.measures = *measures;
  return found;
}

std::string measureLines(const FileMeasures& file) {
  return line("size", std::to_string(file.bytes) + " bytes") +
         line("bits per pixel", formatted("%.4f", file.bitsPerPixel())) +
         line("PSNR Y", formatted("%.4f", file.measures.psnrY) + " dB") +
         line("PSNR RGB", formatted("%.4f", file.measures.psnrRgb) + " dB") +
         line("SSIM Y", formatted("%.6f", file.measures.ssimY)) +
         line("quality", std::to_string(file.quality));
}

// The "time " prefix takes 5 of the 15 columns that line() pads to, so names of up to 10
// characters keep the values aligned.
std::string stageLines(const std::vector<StageTime>& stages) {
  std::string text;
  for (const StageTime& stage : stages)
    text += line(("time " + stage.name).c_str(), formatted("%.1f", stage.milliseconds) + " ms");
  return text;
}

std::string measureJson(const FileMeasures& file, int indent) {
  const std::string in(static_cast<size_t>(indent), ' ');
  return in + "\"size\": " + std::to_string(file.bytes) + ",\n" + in +
         "\"bits_per_pixel\": " + formatted("%.4f", file.bitsPerPixel()) + ",\n" + in +
         "\"psnr_y\": " + formatted("%.4f", file.measures.psnrY) + ",\n" + in +
         "\"psnr_rgb\": " + formatted("%.4f", file.measures.psnrRgb) + ",\n" + in +
         "\"ssim_y\": " + formatted("%.6f", file.measures.ssimY) + ",\n" + in +
         "\"quality\": " + std::to_string(file.quality);
}

// Names go in unescaped, so they must hold no quotes or backslashes. An empty list gives
// "milliseconds": {}.
std::string stageJson(const std::vector<StageTime>& stages, int indent) {
  const std::string in(static_cast<size_t>(indent), ' ');
  std::string text = in + "\"milliseconds\": {";
  for (size_t i = 0; i < stages.size(); ++i)
    text += (i == 0 ? "\"" : ", \"") + stages[i].name +
            "\": " + formatted("%.1f", stages[i].milliseconds);
  return text + "}";
}

}  // namespace tav
