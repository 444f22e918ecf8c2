// SPDX-License-Identifier: Apache-2.0
// Megapixels per second of the decoder's stages (planes, back to RGB with and without the
// post-filter, BMP rows); run it with OMP_NUM_THREADS=1 for one thread. TAV_BENCH_FILE names a
// .tav file to decode; without it a generated 1920x1080 picture is coded at quality 200.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitstream/codec_file.h"
#include "decoder/decode_image.h"
#include "encoder/encode_image.h"
#include "imageio/file_io.h"
#include "imageio/image_write.h"
#include "imageio/test_picture.h"

namespace tav {
namespace {

const std::vector<uint8_t>& benchFile() {
  static const std::vector<uint8_t> file = [] {
    if (const char* path = std::getenv("TAV_BENCH_FILE")) {
      Result<std::vector<uint8_t>> bytes = readWholeFile(path);
      if (bytes) return *bytes;
    }
    Result<EncodedPicture> encoded =
        encodePicture(makeTestPicture(1920, 1080, false), EncodeSettings{200, 0, 0});
    return encoded ? encoded->file : std::vector<uint8_t>{};
  }();
  return file;
}

void reportMegapixels(benchmark::State& state, const CodecFileView& view) {
  state.counters["MP/s"] =
      benchmark::Counter(double(view.header.width()) * view.header.height() * 1e-6,
                         benchmark::Counter::kIsIterationInvariantRate);
}

// The argument: 1 for the fast path, 0 for the plain one, 2 for the pipelined one (on the
// runtime's thread count).
void BM_DecodePlanes(benchmark::State& state) {
  Result<CodecFileView> view = parseCodecFile(benchFile());
  if (!view) return state.SkipWithError("no file");
  const DecoderPath paths[] = {DecoderPath::kPlain, DecoderPath::kFast, DecoderPath::kPipelined};
  const DecoderPath path = paths[state.range(0)];
  for (auto _ : state) {
    Result<DecodedPlanes> planes = decodePlanes(*view, path);
    benchmark::DoNotOptimize(planes);
  }
  reportMegapixels(state, *view);
}
BENCHMARK(BM_DecodePlanes)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// The reading alone, what the pipelined path leaves on one thread: 1 fast, 0 plain.
void BM_ReadSymbols(benchmark::State& state) {
  Result<CodecFileView> view = parseCodecFile(benchFile());
  if (!view) return state.SkipWithError("no file");
  const DecoderPath path = state.range(0) != 0 ? DecoderPath::kFast : DecoderPath::kPlain;
  for (auto _ : state) {
    Status status = readSymbols(*view, path);
    benchmark::DoNotOptimize(status);
  }
  reportMegapixels(state, *view);
}
BENCHMARK(BM_ReadSymbols)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The argument: 1 with the post-filter.
void BM_PlanesToPicture(benchmark::State& state) {
  Result<CodecFileView> view = parseCodecFile(benchFile());
  if (!view) return state.SkipWithError("no file");
  Result<DecodedPlanes> planes = decodePlanes(*view);
  for (auto _ : state) {
    Image image = planesToPicture(*planes, state.range(0) != 0);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  reportMegapixels(state, *view);
}
BENCHMARK(BM_PlanesToPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EncodeBmp(benchmark::State& state) {
  Result<CodecFileView> view = parseCodecFile(benchFile());
  if (!view) return state.SkipWithError("no file");
  Result<Image> image = decodePicture(benchFile(), false);
  for (auto _ : state) {
    std::vector<uint8_t> bmp =
        encodeBmp(image->pixels.data(), image->width, image->height, image->channels, false);
    benchmark::DoNotOptimize(bmp.data());
  }
  reportMegapixels(state, *view);
}
BENCHMARK(BM_EncodeBmp)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tav
