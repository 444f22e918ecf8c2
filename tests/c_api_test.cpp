// SPDX-License-Identifier: Apache-2.0
// The C interface: every status a caller can meet, with its message, and the decode paths
// (caller's memory with a stride, library memory, rows to a callback) giving the same pixels.
#include <tav/tav.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imageio/test_picture.h"

namespace tav {
namespace {

struct File {
  std::vector<uint8_t> bytes;
};

// Encodes a test picture with the default options (a null pointer) and returns a copy of the file.
// The checks here are EXPECT because ASSERT returns without a value and does not compile in a
// function that returns one.
File encodedPicture(int width, int height, bool alpha) {
  const Image picture = makeTestPicture(width, height, alpha, 1);
  uint8_t* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(tav_encode(picture.pixels.data(), width, height, picture.channels,
                       size_t(width) * size_t(picture.channels), nullptr, &out, &size, nullptr),
            TAV_OK);
  File file{std::vector<uint8_t>(out, out + size)};
  // The encoder's output is library memory, so it goes back through tav_free once the vector holds
  // its copy.
  tav_free(out);
  return file;
}

// Every case starts from valid arguments and spoils one thing, so the status and text can be
// traced to that argument. All of them expect a failure, which is why the shared out pointer is
// never freed.
TEST(CApi, EveryStatusWithItsMessage) {
  const File file = encodedPicture(40, 24, false);
  const uint8_t* f = file.bytes.data();
  const size_t n = file.bytes.size();
  // These 3840 bytes are far fewer than the case of 2097152x1 claims to pass. That call has to be
  // refused from its numbers alone, before a pixel is read.
  std::vector<uint8_t> pixels(40 * 24 * 4, 7);
  // Exactly the 40 * 24 * 3 = 2880 bytes the picture needs, so a size of one less is the smallest
  // shortfall that must be refused.
  std::vector<uint8_t> target(40 * 24 * 3);
  tav_encode_options bigger;
  tav_encode_options_init(&bigger);
  // The struct's size tells the library which layout the caller was built with. The expected
  // message lists three accepted sizes: the whole struct, and the offsets of progress and
  // target_bytes, where shorter layouts end. Eight bytes more matches none of them.
  bigger.struct_size += 8;
  tav_encode_options badMatrix;
  tav_encode_options_init(&badMatrix);
  badMatrix.matrix = 5;
  tav_encode_options few;
  tav_encode_options_init(&few);
  // A limit the caller sets counts pixels: 20x20 is 400 and exceeds 100. The file's 40x24 is 960
  // and exceeds the same limit when decoding.
  few.max_pixels = 100;
  tav_decode_options fewDecode;
  tav_decode_options_init(&fewDecode);
  fewDecode.max_pixels = 100;
  tav_decode_options negative;
  tav_decode_options_init(&negative);
  negative.threads = -2;
  tav_decode_options smaller;
  tav_decode_options_init(&smaller);
  smaller.struct_size = 4;
  tav_info wrongInfo{};
  wrongInfo.struct_size = 3;
  // Thirty bytes end inside the 62 that the header and counts take, so the cut is found before any
  // picture data matters.
  const std::vector<uint8_t> cut(file.bytes.begin(), file.bytes.begin() + 30);
  uint8_t* out = nullptr;
  size_t size = 0;
  tav_info info{};
  // The size has to be filled in before the struct is passed, as inspect refuses an info whose
  // size is not its own.
  info.struct_size = sizeof info;

  struct Case {
    const char* name;
    // The call takes the message as its parameter so that the loop can run the same case twice,
    // once with a message and once with null.
    std::function<tav_status(tav_message*)> call;
    tav_status status;
    // An empty string means the text is not compared and only the status counts, as for the decode
    // beyond max_pixels.
    std::string message;
  };
  // Some numbers are chosen to leave one fault only. In place, 32 bytes is right for 4x4 with 2
  // channels, so the channel count is what fails, while 47 is one short of 48. The stride of
  // SIZE_MAX / 8 overflows when multiplied by the rows, so the message says "more are needed" in
  // place of a number. Its literal 18446744073709551615 assumes a 64-bit size_t.
  const Case cases[] = {
      {"encode without pixels", [&](tav_message* m) { return tav_encode(nullptr, 4, 4, 3, 12, nullptr, &out, &size, m); },
       TAV_INVALID_ARGUMENT, "Error: encode needs pixels, a positive size and 3 or 4 channels"},
      {"encode without a place for the file", [&](tav_message* m) { return tav_encode(pixels.data(), 4, 4, 3, 12, nullptr, nullptr, &size, m); },
       TAV_INVALID_ARGUMENT, "Error: no place was given for the file"},
      {"encode of width 0", [&](tav_message* m) { return tav_encode(pixels.data(), 0, 4, 3, 12, nullptr, &out, &size, m); },
       TAV_INVALID_ARGUMENT, "Error: encode needs pixels, a positive size and 3 or 4 channels"},
      {"encode of negative height", [&](tav_message* m) { return tav_encode(pixels.data(), 4, -1, 3, 12, nullptr, &out, &size, m); },
       TAV_INVALID_ARGUMENT, "Error: encode needs pixels, a positive size and 3 or 4 channels"},
      {"encode of 2 channels", [&](tav_message* m) { return tav_encode(pixels.data(), 4, 4, 2, 12, nullptr, &out, &size, m); },
       TAV_INVALID_ARGUMENT, "Error: encode needs pixels, a positive size and 3 or 4 channels"},
      {"encode with a short stride", [&](tav_message* m) { return tav_encode(pixels.data(), 4, 4, 3, 11, nullptr, &out, &size, m); },
       TAV_INVALID_ARGUMENT, "Error: a stride of 11 bytes is shorter than a row of 12"},
      {"encode options of another size", [&](tav_message* m) { return tav_encode(pixels.data(), 4, 4, 3, 12, &bigger, &out, &size, m); },
       TAV_INVALID_ARGUMENT, "Error: encode options of " + std::to_string(sizeof bigger + 8) + " bytes (this library's are " + std::to_string(sizeof bigger) + ", " + std::to_string(offsetof(tav_encode_options, progress)) + " or " + std::to_string(offsetof(tav_encode_options, target_bytes)) + ")"},
      {"encode with matrix 5", [&](tav_message* m) { return tav_encode(pixels.data(), 4, 4, 3, 12, &badMatrix, &out, &size, m); },
       TAV_INVALID_ARGUMENT, "Error: colour matrix must be 0..4"},
      {"encode beyond the side limit", [&](tav_message* m) { return tav_encode(pixels.data(), 1 << 21, 1, 3, size_t(3) << 21, nullptr, &out, &size, m); },
       TAV_LIMIT_EXCEEDED, "Error: a picture of 2097152x1 is beyond the limit of 268435456 pixels"},
      {"encode beyond max_pixels", [&](tav_message* m) { return tav_encode(pixels.data(), 20, 20, 3, 60, &few, &out, &size, m); },
       TAV_LIMIT_EXCEEDED, "Error: a picture of 20x20 is beyond the limit of 100 pixels"},
      {"in place of 2 channels", [&](tav_message* m) { return tav_encode_in_place(pixels.data(), 32, 4, 4, 2, nullptr, nullptr, nullptr, &out, &size, m); },
       TAV_UNSUPPORTED, "Error: pictures with 2 channels cannot be coded (3 or 4 are)"},
      {"in place with a wrong size", [&](tav_message* m) { return tav_encode_in_place(pixels.data(), 47, 4, 4, 3, nullptr, nullptr, nullptr, &out, &size, m); },
       TAV_INVALID_ARGUMENT, "Error: the picture's buffer does not match its size"},
      {"in place empty", [&](tav_message* m) { return tav_encode_in_place(pixels.data(), 0, 0, 4, 3, nullptr, nullptr, nullptr, &out, &size, m); },
       TAV_INVALID_ARGUMENT, "Error: a picture of 0x4 is empty"},
      {"inspect without info", [&](tav_message* m) { return tav_inspect(f, n, 0, nullptr, m); },
       TAV_INVALID_ARGUMENT, "Error: no place was given for the file's headers"},
      {"inspect into an info of another size", [&](tav_message* m) { return tav_inspect(f, n, 0, &wrongInfo, m); },
       TAV_INVALID_ARGUMENT, "Error: an info struct of 3 bytes (this library's are " + std::to_string(sizeof(tav_info)) + ")"},
      {"inspect of a cut file", [&](tav_message* m) { return tav_inspect(cut.data(), cut.size(), 0, &info, m); },
       TAV_TRUNCATED, "Error: damaged TAV file: only 30 bytes, shorter than the 62 of its header and counts"},
      {"decode beyond max_pixels", [&](tav_message* m) { return tav_decode_into(f, n, &fewDecode, target.data(), 120, target.size(), nullptr, m); },
       TAV_LIMIT_EXCEEDED, ""},
      {"decode of a null file", [&](tav_message* m) { return tav_decode_into(nullptr, 10, nullptr, target.data(), 120, target.size(), nullptr, m); },
       TAV_INVALID_ARGUMENT, "Error: no file was given"},
      {"decode into a short stride", [&](tav_message* m) { return tav_decode_into(f, n, nullptr, target.data(), 119, target.size(), nullptr, m); },
       TAV_INVALID_ARGUMENT, "Error: a stride of 119 bytes is shorter than a row of 120"},
      {"decode into too little", [&](tav_message* m) { return tav_decode_into(f, n, nullptr, target.data(), 120, target.size() - 1, nullptr, m); },
       TAV_INVALID_ARGUMENT, "Error: 2879 bytes cannot hold a picture of 40x24 with 3 channels (2880 are needed)"},
      {"decode into a stride past memory", [&](tav_message* m) { return tav_decode_into(f, n, nullptr, target.data(), SIZE_MAX / 8, SIZE_MAX, nullptr, m); },
       TAV_INVALID_ARGUMENT, "Error: 18446744073709551615 bytes cannot hold a picture of 40x24 with 3 channels (more are needed)"},
      {"decode into nothing", [&](tav_message* m) { return tav_decode_into(f, n, nullptr, nullptr, 120, target.size(), nullptr, m); },
       TAV_INVALID_ARGUMENT, "Error: no memory was given for the picture"},
      {"decode with -2 threads", [&](tav_message* m) { return tav_decode_into(f, n, &negative, target.data(), 120, target.size(), nullptr, m); },
       TAV_INVALID_ARGUMENT, "Error: a thread count of -2 (0 or more are)"},
      {"decode options of another size", [&](tav_message* m) { return tav_decode(f, n, &smaller, &out, &info, m); },
       TAV_INVALID_ARGUMENT, "Error: decode options of 4 bytes (this library's are " + std::to_string(sizeof smaller) + ")"},
      {"decode without info", [&](tav_message* m) { return tav_decode(f, n, nullptr, &out, nullptr, m); },
       TAV_INVALID_ARGUMENT, "Error: no place was given for the picture"},
      {"rows without a callback", [&](tav_message* m) { return tav_decode_rows(f, n, nullptr, nullptr, nullptr, nullptr, m); },
       TAV_INVALID_ARGUMENT, "Error: no row callback was given"},
      {"rows stopped at row 3", [&](tav_message* m) { return tav_decode_rows(f, n, nullptr, [](void*, int row, const uint8_t*, size_t) { return row == 3 ? 1 : 0; }, nullptr, nullptr, m); },
       TAV_STOPPED, "Error: the row callback stopped the decode at row 3"},
      {"open without a place", [&](tav_message* m) { return tav_decoder_open(f, n, nullptr, nullptr, m); },
       TAV_INVALID_ARGUMENT, "Error: no place was given for the decoder"},
      {"picture of no decoder", [&](tav_message* m) { return tav_decoder_picture(nullptr, target.data(), 120, target.size(), m); },
       TAV_INVALID_ARGUMENT, "Error: no decoder was given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tav_message message{};
    // The text is filled beforehand so that a call that fails without writing its message is
    // caught by the comparison.
    std::strcpy(message.text, "untouched");
    EXPECT_EQ(c.call(&message), c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(std::string(message.text), c.message);
    }
    // The same call without a message gives the same status.
    EXPECT_EQ(c.call(nullptr), c.status);
  }
  EXPECT_STREQ(tav_status_string(TAV_STOPPED), "stopped");
  // A value outside the enum must still give a printable string.
  EXPECT_STREQ(tav_status_string(static_cast<tav_status>(99)), "unknown status");
}

// Flipping bytes of a sound file one at a time gives only the statuses of files, each with a
// line of its own; and damage of the format is among them.
TEST(CApi, DamagedFilesAreStatuses) {
  // The loop decodes once for each byte of the file, so the picture is kept small. Its alpha
  // channel makes it a four-channel file, and the target below has room for exactly that.
  const File file = encodedPicture(48, 40, true);
  std::vector<uint8_t> target(48 * 40 * 4);
  bool damaged = false;
  for (size_t at = 0; at < file.bytes.size(); ++at) {
    std::vector<uint8_t> broken = file.bytes;
    // The mask is not zero, so the byte always changes; it flips four of the eight bits.
    broken[at] ^= 0x5A;
    tav_message message{};
    const tav_status status = tav_decode_into(broken.data(), broken.size(), nullptr, target.data(),
                                              48 * 4, target.size(), nullptr, &message);
    // A changed byte may still leave a file that decodes. That is allowed, and its pixels are not
    // compared.
    if (status == TAV_OK) continue;
    SCOPED_TRACE(at);
    // An invalid argument belongs here too: if the changed byte makes the file claim a larger
    // picture, the caller's stride or memory no longer fits it.
    EXPECT_TRUE(status == TAV_DAMAGED || status == TAV_TRUNCATED || status == TAV_UNSUPPORTED ||
                status == TAV_LIMIT_EXCEEDED || status == TAV_INVALID_ARGUMENT)
        << tav_status_string(status);
    EXPECT_NE(message.text[0], '\0');
    if (status == TAV_DAMAGED) {
      damaged = true;
      // Searching backwards from position 0 can only match at the very start, so this tests for
      // the prefix.
      EXPECT_EQ(std::string(message.text).rfind("Error: damaged TAV file: ", 0), 0u) << message.text;
    }
  }
  // Without this the test would also pass if no flip were ever reported as damage.
  EXPECT_TRUE(damaged);
}

// The three ways of decoding give the same pixels: the caller's memory with a wide stride,
// the library's, and rows to a callback; the decoder object's rows and picture likewise.
TEST(CApi, DecodePathsAgree) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    const File file = encodedPicture(37, 29, alpha);
    const int channels = alpha ? 4 : 3;
    const size_t row = size_t(37) * channels;
    tav_info info{};
    info.struct_size = sizeof info;
    uint8_t* packed = nullptr;
    // The packed picture from library memory is the reference that all the other paths are
    // compared with. A failure stops the test here, as the pointer would be of no use below.
    ASSERT_EQ(tav_decode(file.bytes.data(), file.bytes.size(), nullptr, &packed, &info, nullptr), TAV_OK);
    EXPECT_EQ(info.channels, channels);
    const size_t stride = row + 13;
    // The last row has no gap after it, so the buffer ends with its final pixel. For 3 channels
    // that is 124 * 28 + 111 = 3583 bytes, and the decoder must accept this as enough.
    std::vector<uint8_t> wide(stride * 28 + row, 0xEE);
    ASSERT_EQ(tav_decode_into(file.bytes.data(), file.bytes.size(), nullptr, wide.data(), stride,
                              wide.size(), nullptr, nullptr), TAV_OK);
    std::vector<uint8_t> rows;
    ASSERT_EQ(tav_decode_rows(file.bytes.data(), file.bytes.size(), nullptr,
                              [](void* user, int, const uint8_t* p, size_t bytes) {
                                // The callback only appends and ignores the row number, so rows
                                // delivered out of order would show when the whole is compared
                                // with the packed picture.
                                auto* all = static_cast<std::vector<uint8_t>*>(user);
                                all->insert(all->end(), p, p + bytes);
                                return 0;
                              }, &rows, nullptr, nullptr), TAV_OK);
    // The size is settled first because the later memcmp reads that many bytes from the packed
    // picture.
    ASSERT_EQ(rows.size(), row * 29);
    tav_decoder* decoder = nullptr;
    ASSERT_EQ(tav_decoder_open(file.bytes.data(), file.bytes.size(), nullptr, &decoder, nullptr), TAV_OK);
    std::vector<uint8_t> one(row);
    for (int y = 0; y < 29; ++y) {
      ASSERT_EQ(tav_decoder_row(decoder, y, one.data(), one.size()), TAV_OK);
      EXPECT_EQ(0, std::memcmp(one.data(), packed + y * row, row)) << y;
      EXPECT_EQ(0, std::memcmp(wide.data() + y * stride, packed + y * row, row)) << y;
      // After the last row there is no gap, and reading one would go past the end of the buffer.
      if (y < 28) {
        EXPECT_EQ(wide[y * stride + row], 0xEE);  // the gap is left alone
      }
    }
    // Rows are numbered 0 to 28, so 29 is the first that does not exist. The next call offers one
    // byte less than a row needs.
    EXPECT_EQ(tav_decoder_row(decoder, 29, one.data(), one.size()), TAV_INVALID_ARGUMENT);
    EXPECT_EQ(tav_decoder_row(decoder, 0, one.data(), row - 1), TAV_INVALID_ARGUMENT);
    EXPECT_EQ(0, std::memcmp(rows.data(), packed, rows.size()));
    std::vector<uint8_t> whole(row * 29);
    // Taking the picture has to come after all the row checks. It can be done once only:
    // afterwards a second request and even a valid row are refused with TAV_INVALID_ARGUMENT.
    ASSERT_EQ(tav_decoder_picture(decoder, whole.data(), row, whole.size(), nullptr), TAV_OK);
    EXPECT_EQ(0, std::memcmp(whole.data(), packed, whole.size()));
    tav_message message{};
    EXPECT_EQ(tav_decoder_picture(decoder, whole.data(), row, whole.size(), &message), TAV_INVALID_ARGUMENT);
    EXPECT_STREQ(message.text, "Error: the decoder's picture was taken before");
    EXPECT_EQ(tav_decoder_row(decoder, 0, one.data(), one.size()), TAV_INVALID_ARGUMENT);
    tav_decoder_close(decoder);
    // The packed picture belongs to the caller and is freed separately from the decoder, which has
    // its own close call.
    tav_free(packed);
  }
}

// Encoding with a stride, from a packed buffer and in place write the same file; the release
// callback is called once.
TEST(CApi, EncodeFormsAgree) {
  for (const int subsampling : {0, 1}) {
    SCOPED_TRACE(subsampling);
    const Image picture = makeTestPicture(33, 21, true, 3);
    tav_encode_options options;
    tav_encode_options_init(&options);
    options.subsampling = subsampling;
    const size_t row = 33 * 4;
    // Twenty gaps of 5 bytes lie between the 21 rows and none follows the last, giving 132 * 21 +
    // 100 = 2872 bytes. An encoder that reads a full stride for the last row would run past the
    // end.
    std::vector<uint8_t> wide(row * 21 + 5 * 20);
    for (int y = 0; y < 21; ++y)
      std::memcpy(wide.data() + y * (row + 5), picture.pixels.data() + y * row, row);
    uint8_t* packed = nullptr;
    uint8_t* strided = nullptr;
    uint8_t* inPlace = nullptr;
    size_t packedSize = 0, stridedSize = 0, inPlaceSize = 0;
    ASSERT_EQ(tav_encode(picture.pixels.data(), 33, 21, 4, row, &options, &packed, &packedSize, nullptr), TAV_OK);
    ASSERT_EQ(tav_encode(wide.data(), 33, 21, 4, row + 5, &options, &strided, &stridedSize, nullptr), TAV_OK);
    // The in-place call works in the buffer it is given, so it gets a copy and the picture stays
    // as it was.
    std::vector<uint8_t> given = picture.pixels;
    int released = 0;
    // A lambda without captures converts to the plain function pointer the C interface takes, so
    // the counter travels through the user pointer.
    ASSERT_EQ(tav_encode_in_place(given.data(), given.size(), 33, 21, 4, &options,
                                  [](void* user) { ++*static_cast<int*>(user); }, &released,
                                  &inPlace, &inPlaceSize, nullptr), TAV_OK);
    // The expected count is the same number as the option: one call with subsampling 1 and none
    // with 0.
    EXPECT_EQ(released, subsampling);  // 4:4:4 works in the buffer to the end
    // Comparing vectors checks the lengths together with the bytes.
    const std::vector<uint8_t> a(packed, packed + packedSize);
    EXPECT_EQ(a, std::vector<uint8_t>(strided, strided + stridedSize));
    EXPECT_EQ(a, std::vector<uint8_t>(inPlace, inPlace + inPlaceSize));
    tav_free(packed);
    tav_free(strided);
    tav_free(inPlace);
  }
}

// A library serves a caller built for the same major version and a minor no newer than its own.
// The major sits in the bits from 16 up and the minor in those from 8, so adding 0x100 or 0x10000
// raises one of them by one.
TEST(CApi, VersionMatchesTheHeader) {
  EXPECT_EQ(tav_version(), TAV_VERSION_NUMBER);
  EXPECT_TRUE(TAV_VERSION_COMPATIBLE());
  // The mask clears everything below the major, which gives the oldest version of the same major.
  EXPECT_TRUE(tav_version_compatible(TAV_VERSION_NUMBER & 0xFFFF0000u));  // an older minor
  EXPECT_FALSE(tav_version_compatible(TAV_VERSION_NUMBER + 0x100));       // a newer one
  EXPECT_FALSE(tav_version_compatible(TAV_VERSION_NUMBER + 0x10000));     // another major
}

}  // namespace
}  // namespace tav
