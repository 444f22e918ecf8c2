// SPDX-License-Identifier: Apache-2.0
// Targets instead of a quality: the search over the quality through the C interface and the
// program's switches, the measures it rests on, the statistics of a run and PNM output.
#include <gtest/gtest.h>
#include <tav/tav.h>
#include <tav/tav.hpp>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "common/picture_measures.h"
#include "imageio/test_picture.h"
#include "picture_files.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

using testing::kBanner;

// Encodes generated pictures for a target in bytes, PSNR or SSIM and checks that the file meets it
// without straying far from the best quality. encodeAt() is the yardstick: it works on its own
// copy of the options with the targets cleared, so bestSize() and the tests can code the same
// picture at a fixed quality and compare. The later tests cover the C interface's option checks
// and the picture measures against worked numbers. The last group goes through the command line,
// first its parser and then the program as a child process, whose files and statistics are
// measured again here.
Result<std::vector<uint8_t>> encodeAt(const Image& picture, EncodeOptions options, int quality) {
  options.quality = quality;
  options.targetBytes = 0;
  options.targetPsnr = 0;
  options.targetSsim = 0;
  return encode(picture, options);
}

// Both results are dereferenced unchecked, so the file must be one that decodes to the picture's
// size.
double psnrOf(const Image& picture, const std::vector<uint8_t>& file) {
  return compare(picture, *decode(file))->psnrY;
}

// The best file for the target by a full bisection over the qualities.
size_t bestSize(const Image& picture, const EncodeOptions& options) {
  // Both searches assume that size and PSNR rise with the quality, and halve 1 to 1000 in about
  // ten encodes. The bound a search falls back on is never tried: quality 1 for bytes, 1000 for
  // PSNR. The target must therefore be reachable, or the result is simply the size at that bound.
  int lo = 1, hi = 1000;
  // An SSIM target is not considered: without a byte target the search goes by targetPsnr alone.
  if (options.targetBytes != 0) {
    while (lo < hi) {
      // Looks for the highest quality that still fits. The middle is rounded up because lo moves
      // to mid: with lo 4 and hi 5, rounding down would give 4 again and the loop would never end.
      const int mid = (lo + hi + 1) / 2;
      if (encodeAt(picture, options, mid)->size() <= options.targetBytes) lo = mid;
      else hi = mid - 1;
    }
  } else {
    while (lo < hi) {
      // Looks for the lowest quality that reaches the PSNR. Here hi moves to mid, so the middle is
      // rounded down: lo 4 and hi 5 give 4, and either outcome ends the loop.
      const int mid = (lo + hi) / 2;
      if (psnrOf(picture, *encodeAt(picture, options, mid)) >= options.targetPsnr) hi = mid;
      else lo = mid + 1;
    }
  }
  return encodeAt(picture, options, lo)->size();
}

// A zero target means none is set, so a case names either bytes or psnr; the test below picks its
// checks by whether bytes is zero.
struct TargetCase {
  uint64_t bytes = 0;
  double psnr = 0;
  bool subsampling = false;
  int effort = 0;
};

TEST(QualityTarget, FilesMeetTheTargetWithinTheTolerance) {
  const Image picture = makeTestPicture(192, 128, false, 3);
  const std::vector<TargetCase> cases = {
      {.bytes = 2000}, {.bytes = 6000}, {.bytes = 15000, .subsampling = true},
      {.bytes = 5000, .effort = 2}, {.psnr = 30}, {.psnr = 31, .subsampling = true},
      {.psnr = 33, .effort = 1},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE("bytes " + std::to_string(c.bytes) + ", PSNR " + std::to_string(c.psnr) +
                 ", 4:2:0 " + std::to_string(c.subsampling) + ", effort " +
                 std::to_string(c.effort));
    EncodeOptions options;
    options.targetBytes = c.bytes;
    options.targetPsnr = c.psnr;
    options.subsampling = c.subsampling;
    options.effort = c.effort;
    Result<std::vector<uint8_t>> file = encode(picture, options);
    ASSERT_TRUE(file) << file.error().message;
    // The same options go to the bisection, so subsampling and effort match and the two sizes
    // differ only through the quality chosen.
    const double best = static_cast<double>(bestSize(picture, options));
    const double size = static_cast<double>(file->size());
    if (c.bytes != 0) {
      EXPECT_LE(file->size(), c.bytes);
      // A byte target limits the size from above, so the tolerance lies below the best: where the
      // best file has 6000 bytes, at least 5820 must be used.
      EXPECT_GE(size, 0.97 * best);
    } else {
      EXPECT_GE(psnrOf(picture, *file), c.psnr);
      // A PSNR target limits the size from below, so the tolerance lies above the best: against
      // 6000 bytes, up to 6180 are accepted.
      EXPECT_LE(size, 1.03 * best);
    }
    // The header holds the quality the search took, and that quality alone gives the file.
    EXPECT_EQ(*encodeAt(picture, options, inspect(*file)->quality), *file);
  }
}

// bestSize() does not handle SSIM, so the result is compared with the next lower quality instead
// of a full search.
TEST(QualityTarget, SsimTargetIsReached) {
  const Image picture = makeTestPicture(160, 96, false, 4);
  EncodeOptions options;
  options.targetSsim = 0.9;
  Result<std::vector<uint8_t>> file = encode(picture, options);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_GE(compare(picture, *decode(*file))->ssimY, 0.9);
  const int quality = inspect(*file)->quality;
  // The qualities start at 1, so quality - 1 below is valid only above that.
  ASSERT_GT(quality, 1);
  // One quality less falls short, or saves at most the tolerance.
  const std::vector<uint8_t> below = *encodeAt(picture, options, quality - 1);
  // Reaching 0.9 one step lower means the search stopped before the lowest quality. That is
  // accepted while the gain is small: if the lower file has 5000 bytes, the chosen one may have at
  // most 5150.
  if (compare(picture, *decode(below))->ssimY >= 0.9) {
    EXPECT_LE(static_cast<double>(file->size()), 1.03 * static_cast<double>(below.size()));
  }
}

TEST(QualityTarget, SameBytesAtEveryThreadCountAndInPlace) {
  const Image picture = makeTestPicture(200, 136, true, 6);
  EncodeOptions options;
  options.targetPsnr = 34;
  options.effort = 1;
  options.threads = 1;
  const std::vector<uint8_t> one = *encode(picture, options);
  options.threads = 4;
  EXPECT_EQ(*encode(picture, options), one);
  // The in-place form gives its buffer back before it searches, and the same bytes.
  tav_encode_options c = c_interface::encodeOptions(options);
  // The in-place call takes writable pixels, so it works on a copy and `picture` stays intact.
  Image given = picture;
  bool released = false;
  uint8_t* out = nullptr;
  size_t size = 0;
  // A lambda without captures converts to the plain function pointer the C interface takes, so the
  // flag travels through the user pointer. The options were converted after threads became 4,
  // which makes this a run with four threads as well.
  ASSERT_EQ(tav_encode_in_place(given.pixels.data(), given.pixels.size(), given.width,
                                given.height, given.channels, &c,
                                [](void* user) { *static_cast<bool*>(user) = true; }, &released,
                                &out, &size, nullptr),
            TAV_OK);
  EXPECT_TRUE(released);
  // The bytes are copied into a vector for the comparison; `out` itself is released with tav_free
  // afterwards.
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), one);
  tav_free(out);
}

TEST(QualityTarget, UnreachableTargetsSayWhatTheNearestQualityGives) {
  const Image picture = makeTestPicture(96, 64, false, 2);
  // The two ends of the quality range supply the numbers the messages must quote. They are coded
  // with default options because the cases below set nothing but a target.
  const std::vector<uint8_t> lowest = *encodeAt(picture, {}, 1);
  const std::vector<uint8_t> highest = *encodeAt(picture, {}, 1000);
  char psnr[32];
  std::snprintf(psnr, sizeof psnr, "%.2f", psnrOf(picture, highest));
  struct Case {
    EncodeOptions options;
    std::string message;
  };
  std::vector<Case> cases(2);
  cases[0].options.targetBytes = 20;
  cases[0].message = "Error: even quality 1 makes a file of " + std::to_string(lowest.size()) +
                     " bytes, more than the target of 20 bytes";
  // 98 dB is a valid target, since the limit is below 99, yet out of reach for this picture even
  // at quality 1000.
  cases[1].options.targetPsnr = 98;
  cases[1].message = std::string("Error: even quality 1000 reaches only ") + psnr +
                     " dB of luma PSNR, below the target of 98.00 dB";
  for (const Case& c : cases) {
    Result<std::vector<uint8_t>> file = encode(picture, c.options);
    ASSERT_FALSE(file);
    // The kind lets a caller tell a valid but unreachable target from a bad argument without
    // reading the text.
    EXPECT_EQ(file.error().kind, ErrorKind::kTargetUnreachable);
    EXPECT_EQ(file.error().message, c.message);
  }
  EXPECT_STREQ(tav_status_string(TAV_TARGET_UNREACHABLE), "target unreachable");
}

// The options struct of the headers before the targets.
struct EarlierEncodeOptions {
  uint32_t struct_size;
  int quality, subsampling, matrix, effort, threads;
  uint64_t max_pixels;
};
// Four bytes of size, five ints and a 64-bit count make 32 bytes, which must be exactly where the
// target fields begin. If a field were inserted before them, callers built with the smaller struct
// would have their values read from the wrong places.
static_assert(sizeof(EarlierEncodeOptions) == offsetof(tav_encode_options, target_bytes));

TEST(QualityTarget, OptionsOfAnEarlierHeaderAndBadTargets) {
  const Image picture = makeTestPicture(64, 48, false, 1);
  uint8_t* out = nullptr;
  size_t size = 0;
  // An earlier caller's smaller struct, with whatever follows it in memory, codes its quality.
  struct {
    EarlierEncodeOptions options;
    uint8_t after[64];
  } earlier;
  // Everything after the small struct becomes 0xA5. If the library read beyond struct_size it
  // would find targets that are not zero, and the call would fail or give other bytes. The fill
  // must come before the options are assigned, or it would wipe them.
  std::memset(&earlier, 0xA5, sizeof earlier);
  // In field order: the size, quality 300, subsampling on, matrix 2, effort 1, one thread and 0
  // for max_pixels. `same` below repeats the four that shape the file.
  earlier.options = {sizeof(EarlierEncodeOptions), 300, 1, 2, 1, 1, 0};
  ASSERT_EQ(tav_encode(picture.pixels.data(), 64, 48, 3, 192,
                       reinterpret_cast<const tav_encode_options*>(&earlier.options), &out, &size,
                       nullptr),
            TAV_OK);
  EncodeOptions same;
  same.quality = 300;
  same.subsampling = true;
  same.matrix = 2;
  same.effort = 1;
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), *encode(picture, same));
  tav_free(out);

  // Comparisons with NaN are false, so a range check that only asks whether the value is too low
  // or too high would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    uint32_t structSize;
    uint64_t bytes;
    double psnr, ssim;
    std::string message;
  };
  const std::vector<Bad> cases = {
      {sizeof(tav_encode_options), 1000, 30, 0, "Error: more than one target for the encode (one at most)"},
      {sizeof(tav_encode_options), 0, -3, 0, "Error: a PSNR target must be above 0 and below 99 dB"},
      {sizeof(tav_encode_options), 0, nan, 0, "Error: a PSNR target must be above 0 and below 99 dB"},
      {sizeof(tav_encode_options), 0, 0, 1, "Error: an SSIM target must be above 0 and below 1"},
      {20, 0, 0, 0, "Error: encode options of 20 bytes (this library's are 72, 56 or 32)"},
  };
  for (const Bad& c : cases) {
    tav_encode_options options;
    // Init fills in valid values first, so that the fields set from the case are the only possible
    // reason for the refusal.
    tav_encode_options_init(&options);
    options.struct_size = c.structSize;
    options.target_bytes = c.bytes;
    options.target_psnr = c.psnr;
    options.target_ssim = c.ssim;
    tav_message message{};
    EXPECT_EQ(tav_encode(picture.pixels.data(), 64, 48, 3, 192, &options, &out, &size, &message),
              TAV_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(message.text), c.message);
  }
}

TEST(Measures, NumericExamplesAndLayouts) {
  // Every red sample one step off: luma is 0.299 off everywhere, RGB one in three samples.
  Image original;
  original.width = 16;
  original.height = 12;
  original.channels = 4;
  original.pixels.resize(16 * 12 * 4);
  // The samples run from 20 to 219, so adding one to red below cannot wrap around.
  for (size_t i = 0; i < original.pixels.size(); ++i)
    original.pixels[i] = static_cast<uint8_t>((i * 37) % 200 + 20);
  Image decoded;
  decoded.width = 16;
  decoded.height = 12;
  decoded.channels = 3;
  // Takes the first three of every four bytes, so a picture with alpha is compared with one
  // without it.
  for (size_t p = 0; p < 16 * 12; ++p)
    for (int c = 0; c < 3; ++c)
      decoded.pixels.push_back(static_cast<uint8_t>(original.pixels[p * 4 + c] + (c == 0)));
  const Measures measured = *compare(original, decoded);
  // The mean squared error is 0.299 squared, or 0.089401, which gives about 58.62 dB.
  EXPECT_NEAR(measured.psnrY, 10 * std::log10(255.0 * 255.0 / (0.299 * 0.299)), 1e-9);
  // One sample in three is off by one, so the mean squared error is 1/3 and the result about 52.90
  // dB.
  EXPECT_NEAR(measured.psnrRgb, 10 * std::log10(255.0 * 255.0 * 3), 1e-9);
  // Luma moves by the same amount everywhere, which changes the means but not contrast or
  // structure, so SSIM ends just under 1.
  EXPECT_LT(measured.ssimY, 1.0);
  EXPECT_GT(measured.ssimY, 0.99);

  const Measures same = *compare(decoded, decoded);
  // Without any error the PSNR would be infinite; 99 dB is reported instead.
  EXPECT_EQ(same.psnrY, 99.0);
  EXPECT_EQ(same.psnrRgb, 99.0);
  EXPECT_EQ(same.ssimY, 1.0);

  // Strides are honoured: the same rows with padding after each measure the same.
  std::vector<uint8_t> padded(12 * 100, 0xEE);
  // A row has 16 * 3 = 48 bytes in a stride of 100. The other 52 keep the value 0xEE and would
  // shift the measures if they were counted.
  for (int y = 0; y < 12; ++y)
    std::memcpy(&padded[static_cast<size_t>(y) * 100], &decoded.pixels[static_cast<size_t>(y) * 48], 48);
  tav_measures c{};
  c.struct_size = sizeof c;
  ASSERT_EQ(tav_measure(original.pixels.data(), 4, 64, padded.data(), 3, 100, 16, 12, &c, nullptr),
            TAV_OK);
  EXPECT_EQ(c.psnr_y, measured.psnrY);
  EXPECT_EQ(c.ssim_y, measured.ssimY);
  tav_message message{};
  // A row of 16 pixels with 4 channels needs 64 bytes, so a stride of 63 is one too short.
  EXPECT_EQ(tav_measure(original.pixels.data(), 4, 63, padded.data(), 3, 100, 16, 12, &c, &message),
            TAV_INVALID_ARGUMENT);
  // A stride of 64 is ample for 2 channels, which leaves the channel count as the reason for the
  // refusal.
  EXPECT_EQ(tav_measure(original.pixels.data(), 2, 64, padded.data(), 3, 100, 16, 12, &c, &message),
            TAV_INVALID_ARGUMENT);
  EXPECT_STREQ(message.text, "Error: pictures with 2 channels cannot be measured (3 or 4 are)");
}

// The heights cover a band that is not filled (1 and 4 rows), exactly one (8), and a remainder
// after full ones: 37 rows are four bands and five rows.
TEST(Measures, RowBandsGiveThePlaneMeasuresAtEverySize) {
  // The library makes luma eight rows at a time; every row and window must count once.
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{
           {1, 1}, {7, 9}, {8, 8}, {9, 10}, {13, 12}, {20, 19}, {33, 4}, {12, 37}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Image a = makeTestPicture(width, height, false, 11);
    Image b = makeTestPicture(width, height, false, 12);
    // Copying every second byte makes the pictures partly alike, so the measures compare related
    // pictures, not unrelated ones.
    for (size_t i = 0; i < b.pixels.size(); i += 2) b.pixels[i] = a.pixels[i];
    const Measures measured = *compare(a, b);
    // These build luma for the whole plane at once and serve as the reference for the banded path
    // in compare().
    const std::vector<double> lumaA = measure::lumaOf(a), lumaB = measure::lumaOf(b);
    EXPECT_DOUBLE_EQ(measured.psnrY, measure::psnr(lumaA, lumaB));
    EXPECT_DOUBLE_EQ(measured.ssimY, measure::ssim(lumaA, lumaB, width, height));
  }
}

// ---- The program ---------------------------------------------------------------------------

CommandLine parse(const std::vector<std::string>& arguments) {
  // The first entry takes the place of the program name. The others point into `arguments`, which
  // must stay alive while the line is parsed.
  std::vector<const char*> argv = {"tav"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(QualityTargetSwitches, ParseTable) {
  struct Case {
    std::vector<std::string> switches;
    uint64_t bytes = 0;
    int millibits = 0;
    double psnr = 0;
    double ssim = 0;
    bool statistics = false;
  };
  // Values out of range are clamped, not refused: bytes to at least 1, PSNR to 1 to 98, and SSIM,
  // given in thousandths, to at most 0.999. Fields a row leaves out must be zero, which shows that
  // a later target clears an earlier one.
  const std::vector<Case> cases = {
      {.switches = {"-b50000"}, .bytes = 50000},
      {.switches = {"-B0"}, .bytes = 1},
      {.switches = {"-b-7"}, .bytes = 1},
      {.switches = {"-r1500"}, .millibits = 1500},
      {.switches = {"-p40"}, .psnr = 40},
      {.switches = {"-P0"}, .psnr = 1},
      {.switches = {"-p120"}, .psnr = 98},
      {.switches = {"-m950"}, .ssim = 0.95},
      {.switches = {"-M5000"}, .ssim = 0.999},
      // One target at a time: the last wins; one without a number changes nothing.
      {.switches = {"-b9000", "-p38"}, .psnr = 38},
      {.switches = {"-p38", "-r700"}, .millibits = 700},
      {.switches = {"-r700", "-b"}, .millibits = 700},
      {.switches = {"-i"}, .statistics = true},
      {.switches = {"-I", "-q500", "-m900"}, .ssim = 0.9, .statistics = true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"c"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    arguments.push_back("in.png");
    arguments.push_back("out.tav");
    const CommandLine line = parse(arguments);
    SCOPED_TRACE(c.switches.front());
    EXPECT_EQ(line.action, Action::kCompress);
    EXPECT_EQ(line.encode.targetBytes, c.bytes);
    // -r1500 means 1.5 bits per pixel. The parser sees only the arguments and not the picture's
    // size, so it keeps the rate and no byte count.
    EXPECT_EQ(line.compress.targetMillibitsPerPixel, c.millibits);
    EXPECT_EQ(line.encode.targetPsnr, c.psnr);
    EXPECT_EQ(line.encode.targetSsim, c.ssim);
    EXPECT_EQ(line.compress.statistics, c.statistics);
  }
  // They belong to `c` alone.
  for (const char* letter : {"-b100", "-r100", "-p30", "-m900", "-i"})
    EXPECT_EQ(parse({"d", letter, "in.tav", "out.png"}).action, Action::kRefuseSwitch);
}

class ProgramTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // folder.
    ASSERT_TRUE(dir_.made());
    picture_ = makeTestPicture(240, 160, false, 8);
    input_ = dir_.save("in.png", testing::pngFile(picture_));
  }
  test::ProcessResult run(const std::vector<std::string>& arguments) {
    return test::runProcess(TAV_BINARY, arguments);
  }
  testing::TempDir dir_{"tav-target"};
  Image picture_;
  std::string input_;
};

TEST_F(ProgramTargets, SizeTargetsInBytesAndBitsPerPixel) {
  struct Case {
    std::string target;
    uint64_t most;
  };
  // -r2000 on 240x160: 2 bits per pixel, 9600 bytes.
  const std::vector<Case> cases = {{"-b7000", 7000}, {"-r2000", 9600}, {"-b3000", 3000}};
  for (const Case& c : cases) {
    // The switch is part of the name, so each case writes a new file and its size cannot come from
    // an earlier case.
    const std::string output = dir_.at("out" + c.target + ".tav");
    const test::ProcessResult result = run({"c", "-e1", "-s", c.target, input_, output});
    SCOPED_TRACE(c.target);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // Without a -y switch the compressor prints no "YUV mode:" line.
    EXPECT_EQ(result.standardOutput,
              "Src Image 240x160 3 channelsYUV420 \nCompression completed successfully\n");
    const uint64_t size = std::filesystem::file_size(output);
    EXPECT_LE(size, c.most);
    // A loose lower bound: -b7000 must give between 3500 and 7000 bytes. The library test above
    // holds the search to its 3 percent.
    EXPECT_GE(static_cast<double>(size), 0.5 * static_cast<double>(c.most));
  }
}

TEST_F(ProgramTargets, UnreachableTargetFailsWithOneLineAndNoFile) {
  // The command below has no switch besides the target, so default options at quality 1 give the
  // size its message must quote.
  const size_t lowest = encodeAt(picture_, {}, 1)->size();
  const std::string output = dir_.at("none.tav");
  const test::ProcessResult result = run({"c", "-b100", input_, output});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError, kBanner + "Error: even quality 1 makes a file of " +
                                      std::to_string(lowest) +
                                      " bytes, more than the target of 100 bytes\n");
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(ProgramTargets, StatisticsFollowTheUsualLines) {
  const std::string output = dir_.at("stats.tav");
  const test::ProcessResult result = run({"c", "-i", "-p35", "-e2", input_, output});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput,
            "Src Image 240x160 3 channels YUV444 \nCompression completed successfully\n");
  const std::vector<uint8_t> file = testing::readBytes(output);
  // Measured afresh from the written file and the picture in memory. PNG is lossless, so the
  // program compared the same pixels and the figures must agree to the last printed digit.
  const Measures measures = *compare(picture_, *decode(file));
  char expected[512];
  // Bits per pixel are 8 * size / 38400, so a file of 9600 bytes would print 2.0000. The effort
  // line is fixed text and has to match the -e2 above.
  std::snprintf(expected, sizeof expected,
                "Statistics:\n"
                "  size            %zu bytes\n"
                "  bits per pixel  %.4f\n"
                "  PSNR Y          %.4f dB\n"
                "  PSNR RGB        %.4f dB\n"
                "  SSIM Y          %.6f\n"
                "  quality         %d\n"
                "  effort          2\n",
                file.size(), 8.0 * static_cast<double>(file.size()) / (240 * 160), measures.psnrY,
                measures.psnrRgb, measures.ssimY, inspect(file)->quality);
  // The statistics go to standard error, after the banner. The check is fatal because the substr
  // below relies on this prefix being there.
  ASSERT_TRUE(result.standardError.starts_with(kBanner + expected)) << result.standardError;
  EXPECT_GE(measures.psnrY, 35);
  const std::string times = result.standardError.substr(kBanner.size() + std::strlen(expected));
  // The timings change from run to run, so only the shape of these lines is compared.
  EXPECT_TRUE(testing::hasShape(times, "  time load~# ms\n"
                                       "  time encode~# ms\n"
                                       "  time write~# ms\n"
                                       "  time measure~# ms\n"))
      << times;
}

TEST_F(ProgramTargets, PnmOutputLayouts) {
  const Image translucent = makeTestPicture(33, 7, true, 9);
  const std::string rgba = dir_.save("rgba.png", testing::pngFile(translucent));
  struct Case {
    std::string input;
    std::string name;
    std::string header;
    size_t sampleBytes;
  };
  const std::vector<Case> cases = {
      {input_, "o.ppm", "P6\n240 160\n255\n", 240 * 160 * 3},
      {input_, "o.PAM", "P7\nWIDTH 240\nHEIGHT 160\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
       240 * 160 * 3},
      {rgba, "a.pam",
       "P7\nWIDTH 33\nHEIGHT 7\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 33 * 7 * 4},
      // PPM has no alpha: it is dropped, as JPEG drops it.
      {rgba, "a.ppm", "P6\n33 7\n255\n", 33 * 7 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string codec = dir_.at(c.name + ".tav");
    ASSERT_EQ(run({"c", c.input, codec}).exitStatus, 0);
    const std::string output = dir_.at(c.name);
    const test::ProcessResult result = run({"d", codec, output});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const std::vector<uint8_t> bytes = testing::readBytes(output);
    // The samples follow the header without row padding. The loops below index by this size, so a
    // wrong one has to stop the test here.
    ASSERT_EQ(bytes.size(), c.header.size() + c.sampleBytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(c.header.size())),
              c.header);
    // The samples are those of the decoded picture, in the same order.
    const Image decoded = *decode(testing::readBytes(codec));
    // Gives the samples per pixel in the file: 693 / 231 = 3 for a.ppm and 924 / 231 = 4 for
    // a.pam. The decoded picture keeps its own channel count, so for a.ppm pixel p starts at 3p in
    // the file and at 4p in memory.
    const int depth = static_cast<int>(c.sampleBytes / (static_cast<size_t>(decoded.width) * decoded.height));
    for (size_t p = 0; p < static_cast<size_t>(decoded.width) * decoded.height; ++p)
      for (int k = 0; k < depth; ++k)
        ASSERT_EQ(bytes[c.header.size() + p * depth + k], decoded.pixels[p * decoded.channels + k]);
    // Standard output takes the same bytes by the name -.ext.
    const test::ProcessResult piped = run({"d", codec, "-" + c.name.substr(c.name.find('.'))});
    // "a.ppm" turns into "-.ppm". The whole of standard output is compared, so a console line
    // mixed into the picture data would fail here.
    EXPECT_EQ(piped.standardOutput, std::string(bytes.begin(), bytes.end()));
  }
}

}  // namespace
}  // namespace tav
