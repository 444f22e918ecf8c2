// SPDX-License-Identifier: Apache-2.0
// Output files through the real program: interrupted runs, full disks, size limits, devices,
// and an input that is also the output. An output is written whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/image_write.h"
#include "imageio/test_picture.h"
#include "process_runner.h"
#include "test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

using testing::kBanner;
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

class SafeOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tav-output-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static test::ProcessResult tav(const std::vector<std::string>& arguments,
                                 const std::string& program = TAV_BINARY) {
    test::ProcessOptions options;
    options.timeoutSeconds = 120;
    return test::runProcess(program, arguments, options);
  }

  // A small picture and its codec file in the working folder.
  void makeSmallFiles() {
    const Image picture = makeTestPicture(120, 80, false, 9);
    ASSERT_TRUE(writeImage(path("in.png"), picture.pixels.data(), 120, 80, 3, false));
    ASSERT_EQ(tav({"c", path("in.png"), path("in.tav")}).exitStatus, 0);
  }

  // Names in `folder` that look like our temporary files.
  static std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tav-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  // Status 1 with the banner and then exactly `line` on standard error.
  static void expectFailure(const test::ProcessResult& result, const std::string& line) {
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, kBanner + line);
    EXPECT_EQ(result.standardOutput.find("completed successfully"), std::string::npos);
  }

  fs::path dir_;
};

pid_t spawnQuietly(const std::vector<std::string>& arguments) {
  std::vector<std::string> strings = {TAV_BINARY};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  if (posix_spawn(&child, TAV_BINARY, &actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

int waitForExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The signal arrives while the output's temporary file is being written: the program is
// stopped as soon as the file appears, signalled, and let go. It must end by that signal
// with the temporary file gone and the existing output untouched.
TEST_F(SafeOutput, AnInterruptedRunRemovesItsTemporaryFile) {
  // Decoding is quick and the 6 MiB BMP takes a while to write.
  const Image picture = makeTestPicture(2048, 1024, false, 2);
  ASSERT_TRUE(writeImage(path("big.bmp"), picture.pixels.data(), 2048, 1024, 3, false));
  ASSERT_EQ(tav({"c", "-q1", path("big.bmp"), path("big.tav")}).exitStatus, 0);
  fs::remove(path("big.bmp"));

  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    bool caughtWriting = false;
    for (int attempt = 0; attempt < 20 && !caughtWriting; ++attempt) {
      testing::writeBytes(path("out.bmp"), kOld);
      const int watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
      const pid_t child = spawnQuietly({"d", path("big.tav"), path("out.bmp")});
      ASSERT_GT(child, 0);

      alignas(inotify_event) char events[4096];
      bool created = false;
      while (!created) {
        pollfd ready = {watch, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) break;  // a run that never writes ends the wait
        const ssize_t length = read(watch, events, sizeof events);
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && std::string(event->name).rfind(".out.bmp.tav-", 0) == 0)
            created = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      kill(child, SIGSTOP);
      close(watch);
      // Stopped before the rename exactly when the temporary file is still there.
      caughtWriting = created && !temporaries(dir_).empty();
      kill(child, signal);
      kill(child, SIGCONT);
      const int status = waitForExit(child);
      if (caughtWriting) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(temporaries(dir_).empty());
        EXPECT_EQ(testing::readBytes(path("out.bmp")), kOld);
      }
    }
    EXPECT_TRUE(caughtWriting) << "the program was never caught while writing";
  }
}

// Root may mount a small tmpfs: fill it, and both commands must fail cleanly on it.
TEST_F(SafeOutput, AFullDiskIsReportedAndLeavesNothing) {
  makeSmallFiles();
  const fs::path disk = dir_ / "disk";
  fs::create_directory(disk);
  if (geteuid() != 0 || mount("tav-test", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};

  testing::writeBytes((disk / "out.bmp").string(), kOld);
  testing::writeBytes((disk / "out.tav").string(), kOld);
  struct statvfs space {};
  ASSERT_EQ(statvfs(disk.c_str(), &space), 0);
  // Leave less room than either output needs.
  const size_t room = static_cast<size_t>(space.f_bavail) * space.f_bsize;
  testing::writeBytes((disk / "filler").string(), std::vector<uint8_t>(room - 1024, 0));

  expectFailure(tav({"c", path("in.png"), (disk / "out.tav").string()}),
                "Error creating TAV output file\n");
  expectFailure(
      tav({"d", path("in.tav"), (disk / "out.bmp").string()}),
      "Errore: Impossibile aprire il file per la scrittura: " + (disk / "out.bmp").string() + "\n");
  expectFailure(tav({"d", path("in.tav"), (disk / "out.png").string()}),
                "Errore durante il salvataggio del file: " + (disk / "out.png").string() + "\n");
  EXPECT_EQ(testing::readBytes((disk / "out.bmp").string()), kOld);
  EXPECT_EQ(testing::readBytes((disk / "out.tav").string()), kOld);
  EXPECT_FALSE(fs::exists(disk / "out.png"));
  EXPECT_TRUE(temporaries(disk).empty());
}

// /dev/full is written to in place: never replaced by a rename, never removed.
TEST_F(SafeOutput, DevFullIsWrittenInPlaceAndTheFailureReported) {
  makeSmallFiles();
  struct stat before {};
  ASSERT_EQ(stat("/dev/full", &before), 0);
  ASSERT_TRUE(S_ISCHR(before.st_mode));
  // The decoder picks its writer by extension, so it reaches /dev/full through a link.
  fs::create_symlink("/dev/full", dir_ / "full.bmp");

  const test::ProcessResult compressed = tav({"c", path("in.png"), "/dev/full"});
  const test::ProcessResult decompressed = tav({"d", path("in.tav"), path("full.bmp")});
  expectFailure(compressed, "Error creating TAV output file\n");
  expectFailure(decompressed,
                "Errore: Impossibile aprire il file per la scrittura: " + path("full.bmp") + "\n");

  struct stat after {};
  ASSERT_EQ(stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(fs::is_symlink(dir_ / "full.bmp"));
  EXPECT_EQ(fs::read_symlink(dir_ / "full.bmp"), "/dev/full");
  EXPECT_TRUE(temporaries(dir_).empty());
  EXPECT_TRUE(temporaries("/dev").empty());
}

// Past a file-size limit writes fail like on a full disk, rather than the limit's signal
// ending the run with its temporary file left behind.
TEST_F(SafeOutput, AFileSizeLimitIsReportedLikeAFullDisk) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
  makeSmallFiles();
  testing::writeBytes(path("out.bmp"), kOld);
  const test::ProcessResult result =
      tav({"--fsize=4096", TAV_BINARY, "d", path("in.tav"), path("out.bmp")}, "/usr/bin/prlimit");
  expectFailure(result,
                "Errore: Impossibile aprire il file per la scrittura: " + path("out.bmp") + "\n");
  EXPECT_EQ(testing::readBytes(path("out.bmp")), kOld);
  EXPECT_TRUE(temporaries(dir_).empty());
}

// The input is read whole before anything is written, so it may also be the output.
TEST_F(SafeOutput, InputAndOutputMayBeTheSamePath) {
  makeSmallFiles();
  ASSERT_EQ(tav({"d", path("in.tav"), path("expected.bmp")}).exitStatus, 0);

  fs::copy_file(path("in.png"), path("same.png"));
  const test::ProcessResult compressed = tav({"c", path("same.png"), path("same.png")});
  EXPECT_EQ(compressed.exitStatus, 0) << compressed.standardError;
  EXPECT_EQ(testing::readBytes(path("same.png")), testing::readBytes(path("in.tav")));

  // A codec file that happens to carry a picture's name is replaced by its picture.
  fs::copy_file(path("in.tav"), path("same.bmp"));
  const test::ProcessResult decompressed = tav({"d", path("same.bmp"), path("same.bmp")});
  EXPECT_EQ(decompressed.exitStatus, 0) << decompressed.standardError;
  EXPECT_EQ(testing::readBytes(path("same.bmp")), testing::readBytes(path("expected.bmp")));
  EXPECT_TRUE(temporaries(dir_).empty());
}

}  // namespace
}  // namespace tav
