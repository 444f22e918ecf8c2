// SPDX-License-Identifier: Apache-2.0
// Output files through the real program: interrupted runs, full disks, size limits, devices,
// and an input that is also the output. An output is written whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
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
#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

class SafeOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.made()); }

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

  testing::TempDir temp_{"tav-output"};
  const fs::path dir_ = temp_.path();
};

// The program with its standard streams on /dev/null. `withoutUnnamedFiles` runs it as on a
// filesystem that has no O_TMPFILE: a seccomp filter makes every such open fail with
// EOPNOTSUPP, so that the named temporary file of the fallback is used.
pid_t spawnQuietly(const std::vector<std::string>& arguments, bool withoutUnnamedFiles = false) {
  std::vector<std::string> strings = {TAV_BINARY};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  constexpr uint32_t kTmpfileBit = O_TMPFILE & ~O_DIRECTORY;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // flags, low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  const pid_t child = fork();
  if (child != 0) return child;
  // The child: only async-signal-safe calls until exec.
  const int devNull = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(devNull, fd);
  if (withoutUnnamedFiles && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                              prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0))
    _exit(127);
  execve(TAV_BINARY, argv.data(), environ);
  _exit(127);
}

int waitForExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Where the filesystem has no unnamed files, the output goes through a named temporary file.
// The signal arrives while it is being written: the program is stopped as soon as the file
// appears, signalled, and let go. It must end by that signal with the temporary file gone
// and the existing output untouched, for every signal whose default action ends a process.
TEST_F(SafeOutput, AnInterruptedRunRemovesItsTemporaryFile) {
  // Decoding is quick and the 6 MiB BMP takes a while to write.
  const Image picture = makeTestPicture(2048, 1024, false, 2);
  ASSERT_TRUE(writeImage(path("big.bmp"), picture.pixels.data(), 2048, 1024, 3, false));
  ASSERT_EQ(tav({"c", "-q1", path("big.bmp"), path("big.tav")}).exitStatus, 0);
  fs::remove(path("big.bmp"));

  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM,
                          SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer takes SIGPIPE for a synchronous signal and runs the handler at once, even
    // on a thread inside its own runtime, where the program then dies of SIGSEGV: a fault of
    // the instrumented build only (the other builds run this case).
    if (signal == SIGPIPE) continue;
#endif
    SCOPED_TRACE(strsignal(signal));
    bool caughtWriting = false;
    for (int attempt = 0; attempt < 20 && !caughtWriting; ++attempt) {
      testing::writeBytes(path("out.bmp"), kOld);
      const int watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
      const pid_t child = spawnQuietly({"d", path("big.tav"), path("out.bmp")}, true);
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

  const auto full = [&disk](const std::string& name) {
    return "Error: cannot write " + (disk / name).string() + ": No space left on device\n";
  };
  expectFailure(tav({"c", path("in.png"), (disk / "out.tav").string()}),
                full("out.tav") + "Error creating TAV output file\n");
  expectFailure(tav({"d", path("in.tav"), (disk / "out.bmp").string()}),
                full("out.bmp") + "Errore: Impossibile aprire il file per la scrittura: " +
                    (disk / "out.bmp").string() + "\n");
  expectFailure(tav({"d", path("in.tav"), (disk / "out.png").string()}),
                full("out.png") + "Errore durante il salvataggio del file: " +
                    (disk / "out.png").string() + "\n");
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
  expectFailure(compressed,
                "Error: cannot write /dev/full: No space left on device\n"
                "Error creating TAV output file\n");
  expectFailure(decompressed, "Error: cannot write " + path("full.bmp") +
                                  ": No space left on device\n"
                                  "Errore: Impossibile aprire il file per la scrittura: " +
                                  path("full.bmp") + "\n");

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
  expectFailure(result, "Error: cannot write " + path("out.bmp") +
                            ": File too large\n"
                            "Errore: Impossibile aprire il file per la scrittura: " +
                            path("out.bmp") + "\n");
  EXPECT_EQ(testing::readBytes(path("out.bmp")), kOld);
  EXPECT_TRUE(temporaries(dir_).empty());
}

// True when `child` holds a file open in `folder` other than `input`: the output being
// written, which shows as "folder/#N (deleted)" while it has no name, or as its temporary
// name in the fallback.
bool writingIn(pid_t child, const fs::path& folder, const std::string& input) {
  std::error_code listError;
  const fs::path fds = "/proc/" + std::to_string(child) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds, listError)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    if (!linkError && target.starts_with(folder.string() + "/") && target != input) return true;
  }
  return false;
}

// The output is made without a name and linked into place only when complete, so whatever
// ends the run while it is written (SIGKILL, as the kernel's out-of-memory killer sends, or
// a signal nobody handles) leaves nothing in the folder and the old output as it was.
TEST_F(SafeOutput, NothingIsLeftWhateverEndsTheRunWhileWriting) {
  const Image picture = makeTestPicture(2048, 1024, false, 2);
  ASSERT_TRUE(writeImage(path("big.bmp"), picture.pixels.data(), 2048, 1024, 3, false));
  ASSERT_EQ(tav({"c", "-q1", path("big.bmp"), path("big.tav")}).exitStatus, 0);
  fs::remove(path("big.bmp"));
  // A run stopped between linking its file into place and closing it has written it whole.
  ASSERT_EQ(tav({"d", path("big.tav"), path("whole.bmp")}).exitStatus, 0);
  const std::vector<uint8_t> whole = testing::readBytes(path("whole.bmp"));
  fs::remove(path("whole.bmp"));

  for (const int signal : {SIGKILL, SIGUSR1, SIGPIPE, SIGTERM, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal));
    bool caughtWriting = false;
    for (int attempt = 0; attempt < 50 && !caughtWriting; ++attempt) {
      testing::writeBytes(path("out.bmp"), kOld);
      const pid_t child = spawnQuietly({"d", path("big.tav"), path("out.bmp")});
      ASSERT_GT(child, 0);
      int status = 0;
      bool ended = false;
      while (!writingIn(child, dir_, path("big.tav"))) {
        if (waitpid(child, &status, WNOHANG) == child) {
          ended = true;
          break;
        }
      }
      if (ended) continue;  // done before it was seen writing: try again
      kill(child, SIGSTOP);
      caughtWriting = writingIn(child, dir_, path("big.tav"));
      kill(child, signal);
      kill(child, SIGCONT);
      status = waitForExit(child);
      if (caughtWriting) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
          names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"big.tav", "out.bmp"}));
        const std::vector<uint8_t> out = testing::readBytes(path("out.bmp"));
        EXPECT_TRUE(out == kOld || out == whole) << "a part-written output of " << out.size()
                                                 << " bytes";
      }
    }
    EXPECT_TRUE(caughtWriting) << "the program was never caught while writing";
  }
}

// `tav c x.png x.png`, or a name that reaches the input through a link or a redirection,
// would replace the input with the output: refused before anything is read or written.
TEST_F(SafeOutput, AnOutputThatIsTheInputIsRefused) {
  makeSmallFiles();
  const std::vector<uint8_t> png = testing::readBytes(path("in.png"));
  const std::vector<uint8_t> codec = testing::readBytes(path("in.tav"));
  ASSERT_EQ(link(path("in.png").c_str(), path("hard.png").c_str()), 0);
  fs::create_symlink("in.png", dir_ / "soft.tav");
  fs::create_symlink("in.tav", dir_ / "soft.bmp");
  fs::copy_file(path("in.tav"), path("same.bmp"));
  const auto refusal = [](const std::string& output, const std::string& input) {
    return "Error: the output " + output + " is the same file as the input " + input + "\n";
  };
  struct Case {
    std::vector<std::string> arguments;  // run through the shell when the first is "sh"
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"c", path("in.png"), path("in.png")}, refusal(path("in.png"), path("in.png"))},
      {{"c", path("in.png"), path("hard.png")}, refusal(path("hard.png"), path("in.png"))},
      {{"c", path("in.png"), path("soft.tav")}, refusal(path("soft.tav"), path("in.png"))},
      {{"c", "-q300", "-s", path("hard.png"), path("in.png")},
       refusal(path("in.png"), path("hard.png"))},
      {{"d", path("same.bmp"), path("same.bmp")}, refusal(path("same.bmp"), path("same.bmp"))},
      {{"d", path("in.tav"), path("soft.bmp")}, refusal(path("soft.bmp"), path("in.tav"))},
      {{"v", path("same.bmp"), path("same.bmp")}, refusal(path("same.bmp"), path("same.bmp"))},
      {{"sh", "-c", "exec '" TAV_BINARY "' c - '" + path("in.png") + "' < '" + path("in.png") + "'"},
       refusal(path("in.png"), "-")},
      {{"sh", "-c", "exec '" TAV_BINARY "' d '" + path("in.tav") + "' - >> '" + path("in.tav") + "'"},
       refusal("-", path("in.tav"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const test::ProcessResult result =
        c.arguments[0] == "sh"
            ? tav(std::vector<std::string>(c.arguments.begin() + 1, c.arguments.end()), "/bin/sh")
            : tav(c.arguments);
    expectFailure(result, c.error);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(testing::readBytes(path("in.png")), png);
    EXPECT_EQ(testing::readBytes(path("in.tav")), codec);
    EXPECT_EQ(testing::readBytes(path("same.bmp")), codec);
    EXPECT_TRUE(fs::is_symlink(dir_ / "soft.tav"));
    EXPECT_TRUE(temporaries(dir_).empty());
  }
}

}  // namespace
}  // namespace tav
