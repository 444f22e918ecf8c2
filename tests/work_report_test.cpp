// SPDX-License-Identifier: Apache-2.0
// What a call tells of its work: the stages of an encode and a decode in order, each told at
// its start and once at its end with its time, superblocks counted to the plane total; options
// of the earlier, shorter layout; bands of rows; and what the program shows of it on standard
// error (TAV_PROFILE=1, the progress line on a terminal).
#include <tav/tav.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/work_display.h"
#include "encoder/plane_encoder.h"
#include "imageio/image_write.h"
#include "imageio/test_picture.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

struct Call {
  std::string stage;
  uint64_t done, total;
  double seconds;
};

void record(void* user, const char* stage, uint64_t done, uint64_t total, double seconds) {
  static_cast<std::vector<Call>*>(user)->push_back({stage, done, total, seconds});
}

// The stages in the order they ended, after checking that each started before it ended, told
// its superblocks rising within its total, and ended once with a time. "coder" and "waited",
// times measured inside "planes" on the threaded path, and the search efforts' lines of their
// coder inside "search", are told once each and listed apart.
std::vector<std::string> checkedStages(const std::vector<Call>& calls,
                                       std::vector<uint64_t>* totals = nullptr,
                                       std::vector<std::string>* measured = nullptr) {
  std::vector<std::string> ended;
  std::string open;
  uint64_t last = 0;
  for (const Call& call : calls) {
    static const std::set<std::string> kMeasured = {
        "coder",        "waited",        "snapshots",        "searchers-waited",
        "second-coder", "second-waited", "second-snapshots", "second-searchers-waited"};
    if (kMeasured.contains(call.stage)) {
      EXPECT_TRUE(open == "planes" || open == "search") << open;
      EXPECT_GE(call.seconds, 0.0);
      if (measured != nullptr) measured->push_back(call.stage);
      continue;
    }
    if (open.empty()) {
      EXPECT_EQ(call.done, 0u) << call.stage;
      EXPECT_LT(call.seconds, 0.0) << call.stage;
      open = call.stage;
      last = 0;
      continue;
    }
    EXPECT_EQ(call.stage, open);
    EXPECT_GE(call.done, last) << call.stage;
    EXPECT_LE(call.done, call.total) << call.stage;
    last = call.done;
    if (call.seconds >= 0) {
      EXPECT_EQ(call.done, call.total) << call.stage;
      ended.push_back(call.stage);
      if (totals != nullptr) totals->push_back(call.total);
      open.clear();
    }
  }
  EXPECT_EQ(open, "") << "a stage without its end";
  return ended;
}

std::vector<uint8_t> encoded(const Image& picture, const tav_encode_options& options) {
  uint8_t* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(tav_encode(picture.pixels.data(), picture.width, picture.height, picture.channels,
                       size_t(picture.width) * size_t(picture.channels), &options, &out, &size,
                       nullptr),
            TAV_OK);
  std::vector<uint8_t> file(out, out + size);
  tav_free(out);
  return file;
}

TEST(WorkReport, EncodeStagesInOrderWithTheirSuperblocks) {
  // 200x130: 4 x 3 superblocks per plane.
  const Image picture = makeTestPicture(200, 130, true, 3);
  struct Case {
    int subsampling, effort;
    std::vector<std::string> stages;
    std::vector<uint64_t> totals;
  };
  const Case cases[] = {
      {0, 0, {"set-up", "pre-filter", "planes", "file"}, {0, 0, 4 * 12, 0}},
      // Chroma planes of 100x65: 2 x 2 superblocks each.
      {1, 0, {"set-up", "planes", "file"}, {0, 2 * 4 + 2 * 12, 0}},
      // The search efforts count their superblocks as they code them, both passes of the
      // highest effort in one total.
      {0, 1, {"search"}, {4 * 12}},
      {1, 2, {"search"}, {2 * 4 + 2 * 12}},
      {0, 3, {"search"}, {2 * 4 * 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "subsampling " << c.subsampling << " effort " << c.effort);
    for (int threads : {1, 3}) {
      std::vector<Call> calls;
      tav_encode_options options;
      tav_encode_options_init(&options);
      options.subsampling = c.subsampling;
      options.effort = c.effort;
      options.threads = threads;
      options.progress = record;
      options.progress_user = &calls;
      const std::vector<uint8_t> file = encoded(picture, options);
      std::vector<uint64_t> totals;
      std::vector<std::string> measured;
      EXPECT_EQ(checkedStages(calls, &totals, &measured), c.stages);
      EXPECT_EQ(totals, c.totals);
      // The pipelined standard encoder times its coding thread, and on more threads that
      // thread's waits for the deciders; the plain path times neither. The search efforts
      // time their coder per pass, and on threads its waits and snapshots and the searchers'
      // waits.
      std::vector<std::string> expected;
      const bool pipelined = c.effort == 0 && defaultEncoderPath() == EncoderPath::kPipelined;
      if (pipelined) expected = {"coder"};
      if (pipelined && threads > 1) expected.push_back("waited");
      for (const char* pass : {"", "second-"}) {
        if (c.effort == 0 || (*pass != '\0' && c.effort < 3)) break;
        for (const char* line : {"coder", "waited", "snapshots", "searchers-waited"}) {
          expected.push_back(std::string(pass) + line);
          if (threads == 1) break;
        }
      }
      EXPECT_EQ(measured, expected);
      // Reports change no byte.
      options.progress = nullptr;
      EXPECT_EQ(encoded(picture, options), file);
    }
  }
}

TEST(WorkReport, DecodeStagesOfEachForm) {
  const Image picture = makeTestPicture(200, 130, false, 4);
  tav_encode_options encodeOptions;
  tav_encode_options_init(&encodeOptions);
  encodeOptions.subsampling = 1;
  const std::vector<uint8_t> file = encoded(picture, encodeOptions);
  std::vector<Call> calls;
  tav_decode_options options;
  tav_decode_options_init(&options);
  options.progress = record;
  options.progress_user = &calls;
  tav_info info{};
  info.struct_size = sizeof info;
  uint8_t* pixels = nullptr;

  ASSERT_EQ(tav_decode(file.data(), file.size(), &options, &pixels, &info, nullptr), TAV_OK);
  tav_free(pixels);
  std::vector<uint64_t> totals;
  EXPECT_EQ(checkedStages(calls, &totals), (std::vector<std::string>{"planes", "picture"}));
  EXPECT_EQ(totals, (std::vector<uint64_t>{2 * 4 + 12, 0}));

  calls.clear();
  options.post_filter = 1;
  auto ignoreRow = [](void*, int, const uint8_t*, size_t) { return 0; };
  ASSERT_EQ(tav_decode_rows(file.data(), file.size(), &options, ignoreRow, nullptr, &info, nullptr),
            TAV_OK);
  EXPECT_EQ(checkedStages(calls), (std::vector<std::string>{"planes", "post-filter", "rows"}));
}

TEST(WorkReport, OptionsOfTheEarlierLayoutAreReadWithoutReports) {
  const Image picture = makeTestPicture(90, 70, false, 5);
  std::vector<Call> calls;
  tav_encode_options full;
  tav_encode_options_init(&full);
  const std::vector<uint8_t> want = encoded(picture, full);
  // A caller built against the header before the progress fields: its struct ends there, and
  // whatever lies beyond it is not read.
  tav_encode_options earlier = full;
  earlier.struct_size = offsetof(tav_encode_options, progress);
  earlier.quality = 300;
  earlier.progress = record;  // past the earlier struct's end
  earlier.progress_user = &calls;
  tav_encode_options higher = full;
  higher.quality = 300;
  EXPECT_EQ(encoded(picture, earlier), encoded(picture, higher));
  EXPECT_TRUE(calls.empty());

  tav_decode_options decodeEarlier;
  tav_decode_options_init(&decodeEarlier);
  decodeEarlier.struct_size = offsetof(tav_decode_options, progress);
  decodeEarlier.progress = record;
  decodeEarlier.progress_user = &calls;
  std::vector<uint8_t> pixels(90 * 70 * 3);
  EXPECT_EQ(tav_decode_into(want.data(), want.size(), &decodeEarlier, pixels.data(), 270,
                            pixels.size(), nullptr, nullptr),
            TAV_OK);
  EXPECT_TRUE(calls.empty());
  // A size between the two layouts is neither.
  decodeEarlier.struct_size += 4;
  EXPECT_EQ(tav_decode_into(want.data(), want.size(), &decodeEarlier, pixels.data(), 270,
                            pixels.size(), nullptr, nullptr),
            TAV_INVALID_ARGUMENT);
}

TEST(DecoderRows, BandsAreTheRowsAndBadBandsAreRefused) {
  const Image picture = makeTestPicture(70, 150, true, 6);
  tav_encode_options encodeOptions;
  tav_encode_options_init(&encodeOptions);
  const std::vector<uint8_t> file = encoded(picture, encodeOptions);
  tav_decode_options options;
  tav_decode_options_init(&options);
  options.threads = 3;
  tav_decoder* decoder = nullptr;
  ASSERT_EQ(tav_decoder_open(file.data(), file.size(), &options, &decoder, nullptr), TAV_OK);
  const size_t rowBytes = 70 * 4;
  std::vector<uint8_t> want(rowBytes * 150);
  for (int y = 0; y < 150; ++y)
    ASSERT_EQ(tav_decoder_row(decoder, y, want.data() + y * rowBytes, rowBytes), TAV_OK);
  // Bands of every length from every start, rows a stride apart with a gap between them.
  const size_t stride = rowBytes + 5;
  std::vector<uint8_t> band(stride * 150, 0xEE);
  for (int first : {0, 1, 63, 149}) {
    for (int count : {1, 2, 64, 150 - first}) {
      if (count > 150 - first) continue;
      ASSERT_EQ(tav_decoder_rows(decoder, first, count, band.data(), stride, band.size()),
                TAV_OK);
      for (int r = 0; r < count; ++r)
        ASSERT_EQ(std::memcmp(band.data() + r * stride, want.data() + (first + r) * rowBytes,
                              rowBytes),
                  0)
            << first << "+" << r;
    }
  }
  struct Bad {
    const char* name;
    int first, count;
    size_t stride, capacity;
  };
  const Bad bad[] = {{"no rows", 0, 0, stride, band.size()},
                     {"past the last row", 100, 51, stride, band.size()},
                     {"a negative first row", -1, 2, stride, band.size()},
                     {"a short stride", 0, 2, rowBytes - 1, band.size()},
                     {"too little memory", 0, 3, stride, 2 * stride + rowBytes - 1}};
  for (const Bad& b : bad)
    EXPECT_EQ(tav_decoder_rows(decoder, b.first, b.count, band.data(), b.stride, b.capacity),
              TAV_INVALID_ARGUMENT)
        << b.name;
  EXPECT_EQ(tav_decoder_rows(decoder, 0, 1, nullptr, stride, band.size()), TAV_INVALID_ARGUMENT);
  // Once the picture is taken the planes are gone.
  ASSERT_EQ(tav_decoder_picture(decoder, want.data(), rowBytes, want.size(), nullptr), TAV_OK);
  EXPECT_EQ(tav_decoder_rows(decoder, 0, 1, band.data(), stride, band.size()),
            TAV_INVALID_ARGUMENT);
  tav_decoder_close(decoder);
}

// What WorkDisplay writes, through a temporary file.
class DisplayOutput {
 public:
  DisplayOutput() : file_(std::tmpfile()) {}
  ~DisplayOutput() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* file() const { return file_; }
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    for (int c; (c = std::fgetc(file_)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
  }

 private:
  std::FILE* file_;
};

TEST(WorkDisplay, ProgressLineDrawnEachPercentAndErased) {
  DisplayOutput out;
  {
    WorkDisplay display(false, true, out.file(), 0.0);
    WorkDisplay::report(&display, "planes", 0, 200, -1);
    for (uint64_t done : {1, 2, 3, 100, 199}) WorkDisplay::report(&display, "planes", done, 200, -1);
    WorkDisplay::report(&display, "planes", 200, 200, 0.25);
    // An uncounted stage draws nothing.
    WorkDisplay::report(&display, "file", 0, 0, -1);
    WorkDisplay::report(&display, "file", 0, 0, 0.1);
  }
  const std::string erase = "\r                    \r";
  EXPECT_EQ(out.text(), "\rplanes   0%\rplanes   1%\rplanes  50%\rplanes  99%" + erase);

  // Work that ends within the quiet time shows nothing at all.
  DisplayOutput brief;
  {
    WorkDisplay display(false, true, brief.file(), 3600.0);
    for (uint64_t done : {0, 1, 5, 9}) WorkDisplay::report(&display, "rows", done, 10, -1);
    WorkDisplay::report(&display, "rows", 10, 10, 0.1);
  }
  EXPECT_EQ(brief.text(), "");
}

TEST(WorkDisplay, ProfileLinesWithoutATerminal) {
  DisplayOutput out;
  {
    WorkDisplay display(true, false, out.file(), 0.0);
    WorkDisplay::report(&display, "planes", 0, 200, -1);
    WorkDisplay::report(&display, "planes", 100, 200, -1);
    WorkDisplay::report(&display, "planes", 200, 200, 0.01234);
    display.stageDone("write", 0.5);
  }
  EXPECT_TRUE(testing::hasShape(
      out.text(), "profile: planes 12.3 ms\nprofile: write 500.0 ms\nprofile: run # ms\n"))
      << out.text();
}

// A small picture for the program's runs, saved in `dir`.
std::string savedPicture(testing::TempDir& dir, int width = 150, int height = 90) {
  const Image picture = makeTestPicture(width, height, false, 7);
  return dir.save("in.bmp", encodeBmp(picture.pixels.data(), width, height, 3, false));
}

// The stage names of the profile lines in `text` from `start`, each line checked for its shape.
std::vector<std::string> profileStages(const std::string& text, size_t start) {
  std::vector<std::string> stages;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(testing::hasShape(line, "profile: @ # ms")) << line;
    stages.push_back(line.substr(9, line.find(' ', 9) - 9));
  }
  return stages;
}

TEST(WorkDisplay, ProgramPrintsStageTimesOnlyWhenAsked) {
  testing::TempDir dir("tav-profile");
  ASSERT_TRUE(dir.made());
  const std::string source = savedPicture(dir);
  const std::string coded = dir.at("out.tav");
  const std::string decoded = dir.at("out.bmp");
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> stages;
  };
  const Case cases[] = {
      {{"c", source, coded}, {"load", "set-up", "pre-filter", "planes", "file", "write", "run"}},
      {{"d", coded, decoded}, {"read", "planes", "write", "run"}},
      {{"d", "-f", coded, decoded}, {"read", "planes", "post-filter", "write", "run"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    test::ProcessOptions quiet;
    quiet.timeoutSeconds = 60;
    quiet.environment["OMP_NUM_THREADS"] = "1";
    const test::ProcessResult plain = test::runProcess(TAV_BINARY, c.arguments, quiet);
    ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
    EXPECT_EQ(plain.standardError.find("profile:"), std::string::npos);
    test::ProcessOptions profiled = quiet;
    profiled.environment["TAV_PROFILE"] = "1";
    const test::ProcessResult result = test::runProcess(TAV_BINARY, c.arguments, profiled);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // The console lines are as without, the stage lines follow the banner on standard error.
    EXPECT_EQ(result.standardOutput, plain.standardOutput);
    EXPECT_EQ(result.standardError.rfind(plain.standardError, 0), 0u);
    std::vector<std::string> stages = profileStages(result.standardError, plain.standardError.size());
    // "coder" is the threaded encoder's; one thread still codes through it, the plain path
    // does not. "waited" is told only on more threads than one.
    std::erase(stages, "coder");
    std::erase(stages, "waited");
    EXPECT_EQ(stages, c.stages);
  }
}

// The search efforts tell, per pass, the coding thread's own time and, on threads, its waits
// for the searches, its snapshots and the searchers' waits for them; -e3's second pass by
// names of its own.
TEST(WorkDisplay, SearchEffortsTellEachPassOfTheCoder) {
  testing::TempDir dir("tav-profile-search");
  ASSERT_TRUE(dir.made());
  // Large enough that -e3 takes the threads it is given (smaller pictures code on one).
  const std::string source = savedPicture(dir, 200, 170);
  const std::string coded = dir.at("out.tav");
  const std::vector<std::string> threaded = {"coder", "waited", "snapshots", "searchers-waited"};
  const std::vector<std::string> second = {"second-coder", "second-waited", "second-snapshots",
                                           "second-searchers-waited"};
  auto stagesOf = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all = {"load"};
    for (const std::vector<std::string>& part : parts) all.insert(all.end(), part.begin(), part.end());
    all.insert(all.end(), {"search", "write", "run"});
    return all;
  };
  struct Case {
    const char* effort;
    const char* threads;
    std::vector<std::string> stages;
  };
  const Case cases[] = {
      {"-e3", "1", stagesOf({{"coder"}, {"second-coder"}})},
      {"-e3", "3", stagesOf({threaded, second})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.effort) + " on " + c.threads);
    test::ProcessOptions options;
    options.timeoutSeconds = 60;
    options.environment["OMP_NUM_THREADS"] = c.threads;
    options.environment["TAV_PROFILE"] = "1";
    const test::ProcessResult result =
        test::runProcess(TAV_BINARY, {"c", c.effort, source, coded}, options);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // The profile lines follow the banner.
    EXPECT_EQ(profileStages(result.standardError, result.standardError.find("profile: ")),
              c.stages);
  }
}

}  // namespace
}  // namespace tav
