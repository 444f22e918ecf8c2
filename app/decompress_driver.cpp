// SPDX-License-Identifier: Apache-2.0
// The `d` command (and the decoding half of `v`): codec file in, picture file out.
#include <tav/tav.hpp>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <latch>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "app/drivers.h"
#include "app/program_input.h"
#include "app/standard_input.h"
#include "app/work_display.h"
#include "imageio/file_io.h"
#include "imageio/image_write.h"

namespace tav {
namespace {

// The picture's rows a band at a time for a writer that takes them in order, bottom-up (BMP)
// or top-down (PNM): each band is made on the decoder's threads while the writer writes the
// band before it.
class RowBands {
 public:
  explicit RowBands(const Decoder& decoder)
      : decoder_(decoder),
        height_(decoder.info().height),
        rowBytes_(size_t(decoder.info().width) * size_t(decoder.info().channels)),
        bandRows_(bandRowsFor(rowBytes_, height_)),
        current_(size_t(bandRows_) * rowBytes_),
        next_(current_.size()) {}
  ~RowBands() {
    if (pending_.valid()) pending_.wait();
  }
  RowBands(const RowBands&) = delete;
  RowBands& operator=(const RowBands&) = delete;

  const uint8_t* row(int y) {
    if (y < first_ || y >= first_ + count_) {
      // The writer's direction, from its first row or from the band it has left.
      const bool down = count_ == 0 ? y == 0 && height_ > 1 : y >= first_ + count_;
      if (pending_.valid() && y >= nextFirst_ && y < nextFirst_ + nextCount_) {
        pending_.get();
        std::swap(current_, next_);
        first_ = nextFirst_;
        count_ = nextCount_;
      } else {
        if (pending_.valid()) pending_.get();
        bandFrom(y, down, first_, count_);
        make(first_, count_, current_);
      }
      // The band after it in the writer's order; made here when the writer reaches it,
      // should no thread be had for it.
      const int after = down ? first_ + count_ : first_ - 1;
      if (after >= 0 && after < height_) {
        bandFrom(after, down, nextFirst_, nextCount_);
        try {
          pending_ = std::async(std::launch::async,
                                [this] { make(nextFirst_, nextCount_, next_); });
        } catch (const std::system_error&) {
          pending_ = {};
        }
      }
    }
    return current_.data() + size_t(y - first_) * rowBytes_;
  }

 private:
  // Two megabytes, and at most a quarter of the picture: thread starts are a small share of
  // a band, and both bands stay small beside the picture.
  static constexpr size_t kBandBytes = size_t{2} << 20;

  // A picture of one band's size or less is made here in one band: a thread started for a
  // band of a small picture costs more than the band's making it would overlap (a 16x16
  // picture started three).
  static int bandRowsFor(size_t rowBytes, int height) {
    const size_t rows = kBandBytes / std::max<size_t>(rowBytes, 1);
    if (rows >= static_cast<size_t>(height)) return std::max(1, height);
    return std::clamp(static_cast<int>(rows), 1, std::max(1, height / 4));
  }

  // The rows of a sound decoder, whose arguments are checked here, fail only for want of
  // memory, which the program reports as it reports any other.
  void make(int first, int count, std::vector<uint8_t>& band) const {
    if (!decoder_.rows(first, count, band.data(), rowBytes_)) throw std::bad_alloc();
  }

  // The band that starts at row y going down, or ends there going up.
  void bandFrom(int y, bool down, int& first, int& count) const {
    first = down ? y : std::max(0, y - bandRows_ + 1);
    count = down ? std::min(bandRows_, height_ - y) : y - first + 1;
  }

  const Decoder& decoder_;
  int height_;
  size_t rowBytes_;
  int bandRows_;
  std::vector<uint8_t> current_, next_;
  int first_ = 0, count_ = 0;
  int nextFirst_ = 0, nextCount_ = 0;
  std::future<void> pending_;
};

// The threads the decoder's call has: its count, or the runtime's (OMP_NUM_THREADS, else
// every core), as the library counts them.
int threadCount(int threads) {
  if (threads > 0) return threads;
  if (const char* given = std::getenv("OMP_NUM_THREADS")) {
    const int first = std::atoi(given);
    if (first > 0) return first;
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Each part but the first on a thread of its own (or here, should none be had), the first
// here; a part's failure is rethrown once all are done. The threads begin together once all
// are made: a thread's stack is mapped under the lock that the faults of running parts hold,
// which spread the starts over tens of milliseconds.
void runParts(int parts, const std::function<void(int)>& body) {
  std::vector<std::future<void>> others;
  others.reserve(static_cast<size_t>(std::max(parts - 1, 0)));
  std::latch start(1);
  std::vector<int> here;
  for (int part = 1; part < parts; ++part) {
    try {
      others.push_back(std::async(std::launch::async, [&body, &start, part] {
        start.wait();
        body(part);
      }));
    } catch (const std::system_error&) {
      here.push_back(part);
    }
  }
  start.count_down();
  std::exception_ptr failure;
  for (const int part : here) {
    try {
      body(part);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  try {
    body(0);
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::future<void>& other : others) {
    try {
      other.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// A format written row by row takes its rows straight from the decoder's planes, a band at a
// time: no picture-sized buffer is filled only to be read once, which saves its fresh pages
// and a pass over memory.
bool writeDecoded(const PictureTarget& target, Decoder& decoder, int threads, bool alpha) {
  const FileInfo& info = decoder.info();
  // The kernel adds one file's pages in turn: past four threads the parts only waited for
  // each other (on a 24 MP picture four wrote in 50 ms what fourteen and one took 75 to 100).
  constexpr int kMostParts = 4;
  // Each part a megabyte or more: below that a thread's start costs more than its rows.
  constexpr uint64_t kPartBytes = uint64_t{1} << 20;
  const uint64_t pictureBytes = static_cast<uint64_t>(info.width) *
                                static_cast<uint64_t>(info.height) *
                                static_cast<uint64_t>(info.channels);
  const int parts = static_cast<int>(std::min<uint64_t>(
      {static_cast<uint64_t>(threadCount(threads)), kMostParts, pictureBytes / kPartBytes}));
  if (writesRowByRow(target) && !target.standardOutput && parts > 1) {
    // A file is made in place: its rows are made and placed on every thread at once, so
    // that no thread alone reorders and copies them all. On one thread the bands below are
    // quicker, their making overlapped with the writing.
    const PictureBand band = [&decoder, &info](int first, int count, uint8_t* out) {
      const size_t rowBytes = size_t(info.width) * size_t(info.channels);
      if (!decoder.rows(first, count, out, rowBytes)) throw std::bad_alloc();
    };
    return writePictureBands(target, band, runParts, parts, info.width,
                             info.height, info.channels, alpha);
  }
  if (writesRowByRow(target)) {
    RowBands bands(decoder);
    const PictureRows rows = [&bands](int row, uint8_t*) { return bands.row(row); };
    return writePictureRows(target, rows, info.width, info.height, info.channels, alpha);
  }
  Result<Image> picture = decoder.picture();
  if (!picture) return reportFailure(picture.error(), target.progress);
  const Image& image = *picture;
  // The planes are freed by now, but the heap keeps their pages, and the writers' own large
  // buffers come from fresh mappings: hand them back first, or the peak holds both.
  malloc_trim(0);
  return writeImage(target, image.pixels.data(), image.width, image.height, image.channels,
                    alpha);
}

// The codec file, from its path or from standard input; the reason is the line before
// "Error opening TAV file ".
Result<std::vector<uint8_t>> readCodecInput(const std::string& inputPath,
                                            const RunStreams& streams) {
  if (!streams.inputIsStandardInput) return readWholeFile(inputPath);
  // Standard input is held to the limit that applies to input files.
  StandardInput input = readStandardInput(kMaxInputBytes);
  if (input.tooLarge) {
    return Error{ErrorKind::kLimitExceeded, "cannot read standard input: more than " +
                                                std::to_string(kMaxInputBytes) + " bytes"};
  }
  if (input.error != 0) {
    return Error{ErrorKind::kIo,
                 std::string("cannot read standard input: ") + std::strerror(input.error)};
  }
  return std::move(input.bytes);
}

}  // namespace

bool decompressFile(const std::string& inputPath, const std::string& outputPath,
                    const DecodeOptions& given, const RunStreams& streams) {
  const PictureTarget target{outputPath, streams.outputIsStandardOutput, streams.progress};
  // The name alone decides whether there is anything to write: checked before any reading.
  if (!pictureFormatKnown(target)) return false;
  WorkDisplay display;
  DecodeOptions options = given;
  display.attach(options);
  const auto readStart = std::chrono::steady_clock::now();
  Result<std::vector<uint8_t>> bytes = readCodecInput(inputPath, streams);
  display.stageDone("read", WorkDisplay::since(readStart));
  if (!bytes) {
    std::fprintf(stderr, "Error: %s\n", bytes.error().message.c_str());
    std::fputs("Error opening TAV file \n", stderr);
    std::fflush(stderr);
    return false;
  }
  Result<FileInfo> info = inspectForProgram(*bytes);
  if (!info) return reportFailure(info.error(), streams.progress);
  // A format that cannot hold the picture is refused on the header, before decoding.
  if (!pictureFormatHolds(target, info->width, info->height)) return false;
  std::FILE* const progress = streams.progress;
  std::fprintf(progress, "Destination image %ux%u %u channels \n",
               static_cast<unsigned>(info->width), static_cast<unsigned>(info->height),
               static_cast<unsigned>(info->channels));
  if (info->alpha) std::fprintf(progress, "Alpha channel active-transparency.");
  std::fprintf(progress, "YUV mode: %s\n", matrixName(info->matrix));
  std::fprintf(progress,
               info->subsampling ? "Source image %ux%u, %u channels YUV420 \n"
                                 : "Source image %ux%u, %u channels YUV444 \n",
               static_cast<unsigned>(info->width), static_cast<unsigned>(info->height),
               static_cast<unsigned>(info->channels));
  std::fflush(progress);

  Result<Decoder> decoder = Decoder::open(*bytes, options);
  if (!decoder) return reportFailure(decoder.error(), progress);
  // The file's bytes are not needed past this point.
  std::vector<uint8_t>().swap(*bytes);
  const auto writeStart = std::chrono::steady_clock::now();
  if (!writeDecoded(target, *decoder, options.threads, info->alpha)) return false;
  display.stageDone("write", WorkDisplay::since(writeStart));
  std::fputs("Decompression completed successfully!\n", progress);
  std::fflush(progress);
  return true;
}

}  // namespace tav
