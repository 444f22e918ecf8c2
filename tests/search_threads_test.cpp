// SPDX-License-Identifier: Apache-2.0
// The search efforts on many threads: the same bytes and write-back at every thread count, the
// count taken from the runtime or from the call, and every file decodes to the encoder's picture.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "bitstream/codec_file.h"
#include "decoder/decode_image.h"
#include "encoder/encode_image.h"
#include "encoder/rd_encoder.h"
#include "imageio/test_picture.h"
#include "thread_count.h"

namespace tav {
namespace {

using tav::testing::ThreadCount;

EncodedPicture encodeOrFail(const Image& picture, const EncodeSettings& settings) {
  Result<EncodedPicture> encoded = encodePicture(picture, settings);
  EXPECT_TRUE(encoded) << encoded.error().message;
  return encoded ? std::move(*encoded) : EncodedPicture{};
}

void expectSameEncoding(const EncodedPicture& got, const EncodedPicture& want, int channels) {
  ASSERT_TRUE(got.file == want.file)
      << "first difference at byte "
      << std::mismatch(got.file.begin(), got.file.end(), want.file.begin(), want.file.end())
                 .first -
             got.file.begin();
  for (int p = 0; p < channels; ++p)
    ASSERT_TRUE(got.reconstruction.plane(p) == want.reconstruction.plane(p)) << "plane " << p;
}

struct Case {
  int width, height;
  bool alpha;
  int quality;
};

TEST(SearchThreads, SameBytesAtEveryThreadCountForEveryEffort) {
  // One superblock, one column (every search waits on nothing but the plane's start), one row
  // (more threads than rows), and several columns and rows with alpha whose 4:2:0 chroma
  // planes overhang the right and bottom edges.
  const Case cases[] = {{40, 30, false, 90}, {70, 300, true, 200}, {400, 50, false, 500},
                        {131, 197, true, 60}};
  const int all = std::max(4, omp_get_num_procs());
  for (const Case& c : cases) {
    const Image picture = makeTestPicture(c.width, c.height, c.alpha, c.width + c.height);
    for (int effort = 1; effort <= kMaxEffort; ++effort) {
      for (int subsampling : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " alpha " << c.alpha
                                          << " q" << c.quality << " e" << effort << " s"
                                          << subsampling);
        EncodeSettings settings{c.quality, subsampling, 0, effort};
        settings.workers = 1;
        const EncodedPicture want = encodeOrFail(picture, settings);
        ASSERT_FALSE(want.file.empty());
        // The count as the call sets it, then as the runtime does (the call's left at 0).
        for (int threads : {2, all}) {
          SCOPED_TRACE(::testing::Message() << threads << " threads");
          settings.workers = threads;
          expectSameEncoding(encodeOrFail(picture, settings), want, picture.channels);
        }
        settings.workers = 0;
        {
          SCOPED_TRACE("3 runtime threads");
          ThreadCount count(3);
          expectSameEncoding(encodeOrFail(picture, settings), want, picture.channels);
        }
        // What the threads wrote back is what a decoder makes of the file.
        Result<CodecFileView> view = parseCodecFile(want.file);
        ASSERT_TRUE(view) << view.error().message;
        Result<DecodedPlanes> decoded = decodePlanes(*view);
        ASSERT_TRUE(decoded) << decoded.error().message;
        for (int p = 0; p < decoded->channels; ++p)
          ASSERT_TRUE(decoded->plane(p) == want.reconstruction.plane(p)) << "plane " << p;
      }
    }
  }
}

}  // namespace
}  // namespace tav
