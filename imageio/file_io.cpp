// SPDX-License-Identifier: Apache-2.0
// Whole-file reads and all-or-nothing writes: unnamed files linked into place when complete,
// or, where a filesystem has none, a named temporary file known to the signal handlers.
#include "imageio/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace tav {

namespace {

// The one piece of process state we keep: the name of the temporary file being written,
// so that an interrupted run can remove it from a signal handler, which can reach
// nothing but globals and may only use async-signal-safe calls. The name is copied in
// before the flag is raised and the flag is dropped before the name changes, so a
// handler never sees a half-written name. Only one atomic write is under way at a time.
struct PendingTemporary {
  std::atomic<bool> active{false};
  char path[PATH_MAX] = {};
};
PendingTemporary pendingTemporary;  // NOLINT: shared with the signal handler by design
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may not take a lock");

void registerTemporary(const std::string& path) {
  if (path.size() >= sizeof(pendingTemporary.path)) return;  // too long to keep: not removable
  std::memcpy(pendingTemporary.path, path.c_str(), path.size() + 1);
  pendingTemporary.active.store(true, std::memory_order_release);
}

void forgetTemporary() { pendingTemporary.active.store(false, std::memory_order_release); }

Error ioError(const std::string& what, const std::string& path, int errorNumber) {
  return Error{ErrorKind::kIo, what + " " + path + ": " + std::strerror(errorNumber)};
}

// Writes everything, resuming after interruptions and short writes. Returns 0 or errno.
int writeAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The mode a file created now would get. umask can only be read by setting it; only
// the main thread creates files, so the brief change is not seen by anyone.
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Writes the whole file to fd. Returns 0 or errno.
using Emitter = std::function<int(int fd)>;

// The pieces of source through one buffer, as writeAll writes each. Returns 0 or errno.
int writeChunks(int fd, const ChunkSource& source) {
  constexpr size_t kChunk = size_t{1} << 18;
  // Not zeroed: a small file then touches only the pages it fills, not all 64 of the chunk.
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
  for (;;) {
    const size_t n = source(buffer.get(), kChunk);
    if (n == 0) return 0;
    if (const int err = writeAll(fd, std::span<const uint8_t>(buffer.get(), n)); err != 0)
      return err;
  }
}

Status writeDirectly(const std::string& path, const Emitter& emit) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return ioError("cannot write", path, errno);
  const int writeErr = emit(fd);
  const int closeErr = ::close(fd) != 0 ? errno : 0;
  if (writeErr != 0) return ioError("cannot write", path, writeErr);
  if (closeErr != 0) return ioError("cannot write", path, closeErr);
  return Status::ok();
}

}  // namespace

void removePendingTemporaryFile() {
  if (pendingTemporary.active.exchange(false, std::memory_order_acq_rel)) {
    ::unlink(pendingTemporary.path);
  }
}

Result<std::vector<uint8_t>> readWholeFile(const std::string& path, uint64_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ioError("cannot open", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const Error tooLarge{ErrorKind::kLimitExceeded, "cannot read " + path + ": more than " +
                                                      std::to_string(maxBytes) + " bytes"};
  // Read until the end rather than trusting the size: pipes have none, files may grow.
  constexpr size_t kChunk = size_t{1} << 16;
  std::vector<uint8_t> bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    if (static_cast<uint64_t>(info.st_size) > maxBytes) return tooLarge;
    bytes.reserve(static_cast<size_t>(info.st_size) + 1);
  }
  // At most one byte past the limit is read: it tells a file of exactly maxBytes from a longer
  // one. The buffer doubles, but never beyond that, so an endless input costs maxBytes.
  const size_t most = static_cast<size_t>(std::min<uint64_t>(maxBytes, SIZE_MAX - 1)) + 1;
  for (;;) {
    const size_t used = bytes.size();
    if (used == most) return tooLarge;
    // A regular file's buffer holds it and one byte more, and is never grown.
    if (used == bytes.capacity())
      bytes.reserve(std::min(most, std::max(used + kChunk, 2 * bytes.capacity())));
    const size_t room = std::min({kChunk, bytes.capacity() - used, most - used});
    bytes.resize(used + room);
    const ssize_t n = ::read(fd, bytes.data() + used, room);
    if (n < 0) {
      const int readErr = errno;
      bytes.resize(used);
      if (readErr == EINTR) continue;
      return ioError("cannot read", path, readErr);
    }
    bytes.resize(used + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return bytes;
}

namespace {

// What an output path names once its symbolic links are followed.
struct OutputTarget {
  std::string path;  // the file to write or to create
  bool exists = false;
  struct stat info {};  // valid when exists
};

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows a chain of symbolic links to the name at its end, which may not exist yet (a
// dangling link names the file to create). 0 or errno (ELOOP for a loop).
int resolveOutput(const std::string& path, OutputTarget& target) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    target.exists = true;
    target.info = info;
    target.path = path;
    // A regular file is replaced where its links end; the kernel's own resolution also
    // reads the links of /proc (/dev/stdout redirected to a file).
    struct stat linkInfo {};
    if (S_ISREG(info.st_mode) && ::lstat(path.c_str(), &linkInfo) == 0 &&
        S_ISLNK(linkInfo.st_mode)) {
      if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        target.path = resolved;
        std::free(resolved);
      }
    }
    return 0;
  }
  if (errno == ELOOP) return ELOOP;
  constexpr int kMaxLinks = 40;  // the kernel's own bound on a path's links
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat linkInfo {};
    // A name that is not there is the file to create; anything else wrong with it the
    // creation itself reports.
    if (::lstat(current.c_str(), &linkInfo) != 0 || !S_ISLNK(linkInfo.st_mode)) {
      target.path = current;
      return 0;
    }
    if (links == kMaxLinks) return ELOOP;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<size_t>(length) >= link.size()) return ENAMETOOLONG;
    link.resize(static_cast<size_t>(length));
    current = link.starts_with('/') ? link : folderOf(current) + link;
  }
}

// Every signal whose default action ends the process, except SIGKILL and SIGSTOP which
// cannot be caught: the fallback's temporary file must not outlive any of them.
std::vector<int> terminatingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS};
#if defined(SIGSTKFLT)
  signals.push_back(SIGSTKFLT);
#endif
#if defined(SIGPWR)
  signals.push_back(SIGPWR);
#endif
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) signals.push_back(rt);
  return signals;
}

// Blocks the terminating signals while a temporary file's name and its registration change
// together: one that came in between would find nothing to remove and leave the file.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : terminatingSignals()) {
      // Faults are never sent while this is held; blocking them would hide a real fault.
      if (signal != SIGSEGV && signal != SIGBUS && signal != SIGILL && signal != SIGFPE)
        sigaddset(&held, signal);
    }
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A name for a hidden file beside the target; the temporary names keep within NAME_MAX
// even for long targets.
std::string hiddenNameFor(const std::string& target) {
  const std::string folder = folderOf(target);
  std::string base = target.substr(folder.size());
  if (base.size() > 200) base.resize(200);
  return folder + "." + base + ".tav-XXXXXX";
}

// Fills the X's at the end of `name` with random letters and digits.
void randomiseSuffix(std::string& name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t noise[6] = {};
  if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
    const uint64_t fallback = static_cast<uint64_t>(::getpid()) * 2654435761u ^
                              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&name));
    for (size_t i = 0; i < sizeof noise; ++i) noise[i] = static_cast<uint8_t>(fallback >> (8 * i));
  }
  for (size_t i = 0; i < sizeof noise; ++i)
    name[name.size() - sizeof noise + i] = kLetters[noise[i] % (sizeof kLetters - 1)];
}

// Gives the unnamed file of fd the name `name`; fails with EEXIST when it is taken.
int linkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int procErr = errno;
  if (procErr == EEXIST) return EEXIST;
  // Without /proc, a caller allowed to open files by handle may still link the file itself.
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return procErr == ENOENT ? errno : procErr;
}

// The permission bits and owner of the file being replaced go to its successor; the owner
// only where we may set it. Returns 0 or errno.
int keepAttributes(int fd, const OutputTarget& target) {
  if (!target.exists) return 0;
  if (target.info.st_uid != ::geteuid() || target.info.st_gid != ::getegid()) {
    // Refused unless we may give the file away: the file is then ours, as any new one is.
    if (::fchown(fd, target.info.st_uid, target.info.st_gid) != 0) errno = 0;
  }
  return ::fchmod(fd, target.info.st_mode & 0777) != 0 ? errno : 0;
}

// The unnamed file of fd, complete, takes the target's place: linked straight to a new
// target, or linked to a hidden name and renamed over an existing one (a link cannot
// replace). Only then does a name exist, and only that hidden one for the instant of the
// rename, registered for the signal handlers. Returns 0 or errno; ENOTSUP when it cannot be
// linked at all (neither /proc nor handles), and the caller copies it instead.
int placeUnnamed(int fd, const OutputTarget& target) {
  if (!target.exists) {
    const int err = linkUnnamed(fd, target.path);
    if (err != EEXIST) return err == EPERM || err == ENOENT ? ENOTSUP : err;
  }
  std::string hidden = hiddenNameFor(target.path);
  for (int attempt = 0;; ++attempt) {
    randomiseSuffix(hidden);
    int err = 0;
    {
      // Registered before the name exists: a signal taken by another thread, which this
      // mask does not hold, still finds the name once it does.
      const SignalsHeld held;
      registerTemporary(hidden);
      err = linkUnnamed(fd, hidden);
      if (err != 0) forgetTemporary();
    }
    if (err == EEXIST && attempt < 100) continue;
    if (err != 0) return err == EPERM || err == ENOENT ? ENOTSUP : err;
    break;
  }
  const int err = ::rename(hidden.c_str(), target.path.c_str()) != 0 ? errno : 0;
  if (err != 0) ::unlink(hidden.c_str());
  forgetTemporary();
  return err;
}

// Where the folder cannot hold unnamed files: a named temporary file, registered for the
// signal handlers from its creation on, written and renamed into place.
Status writeThroughNamedTemporary(const std::string& path, const OutputTarget& target,
                                  const Emitter& emit) {
  std::string temporary = hiddenNameFor(target.path);
  int fd = -1;
  int createErr = 0;
  {
    const SignalsHeld held;
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    createErr = errno;
    if (fd >= 0) registerTemporary(temporary);
  }
  if (fd < 0) return ioError("cannot write", path, createErr);

  // Removed before it is forgotten, so that a signal in between still finds it.
  auto fail = [&](int errorNumber) -> Status {
    ::unlink(temporary.c_str());
    forgetTemporary();
    return ioError("cannot write", path, errorNumber);
  };

  int err = emit(fd);
  if (err == 0) {
    if (target.exists) {
      err = keepAttributes(fd, target);
    } else if (::fchmod(fd, newFileMode()) != 0) {
      err = errno;
    }
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(err);
  if (::rename(temporary.c_str(), target.path.c_str()) != 0) return fail(errno);
  forgetTemporary();
  return Status::ok();
}

Status writeFileAtomically(const std::string& path, const Emitter& emit) {
  if (path.empty()) return Error{ErrorKind::kIo, "cannot write an empty path"};

  // A symbolic link is kept and the file it names is the one written, even when that file
  // does not exist yet; a loop of links is refused.
  OutputTarget target;
  if (const int err = resolveOutput(path, target); err != 0)
    return ioError("cannot write", path, err);
  if (target.exists && !S_ISREG(target.info.st_mode)) {
    // A device or pipe cannot be replaced by a rename, and must not be.
    return writeDirectly(path, emit);
  }

  // The file is made without a name in the target's folder and only linked into place once
  // complete, so no signal, not even SIGKILL, can leave a part of it behind. Its mode is what
  // a file created now gets (umask and default ACL), unless it replaces one.
  const std::string folder = folderOf(target.path);
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                        0666);
  if (fd < 0) {
    const int openErr = errno;
    // Filesystems (and kernels) without unnamed files say so in one of these ways.
    if (openErr == EOPNOTSUPP || openErr == EISDIR || openErr == EINVAL)
      return writeThroughNamedTemporary(path, target, emit);
    return ioError("cannot write", path, openErr);
  }
  int err = emit(fd);
  if (err == 0) err = keepAttributes(fd, target);
  if (err == 0) err = placeUnnamed(fd, target);
  if (err == ENOTSUP) {
    // Complete but not linkable here: its bytes go through a named temporary file instead.
    const Emitter copy = [fd](int out) {
      std::vector<uint8_t> buffer(size_t{1} << 18);
      for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (const int writeErr =
                writeAll(out, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n))))
          return writeErr;
        at += n;
      }
    };
    Status copied = writeThroughNamedTemporary(path, target, copy);
    ::close(fd);
    return copied;
  }
  ::close(fd);
  if (err != 0) return ioError("cannot write", path, err);
  return Status::ok();
}

// The file's bytes mapped and filled, each part's pages made before it writes them; the
// chunks where that cannot be done. Pages are made by the filling threads rather than
// reserved for the whole file first, which on a memory filesystem zeroes every page on one
// thread.
int fillInPlace(int fd, uint64_t size, const FileFill& fill, const ChunkSource& source) {
  if (size == 0 || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
      size > std::numeric_limits<size_t>::max())
    return writeChunks(fd, source);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return writeChunks(fd, source);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
  void* bytes = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                       fd, 0);
  // The file's length is then overwritten from the start, which leaves the same size.
  if (bytes == MAP_FAILED) return writeChunks(fd, source);
  std::atomic<int> failure{0};
  {
    struct Mapping {
      void* bytes;
      size_t size;
      ~Mapping() { ::munmap(bytes, size); }
    } mapping{bytes, static_cast<size_t>(size)};
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const FileReserve reserve = [&](uint64_t begin, uint64_t end) {
      if (failure.load(std::memory_order_relaxed) != 0) return false;
      end = std::min(end, size);
      if (begin >= end) return true;
      const uint64_t from = begin / page * page;
      // Pages made here, where a full filesystem is an error; a store would be a SIGBUS.
      if (::madvise(static_cast<uint8_t*>(bytes) + from, static_cast<size_t>(end - from),
                    MADV_POPULATE_WRITE) == 0)
        return true;
      int expected = 0;
      failure.compare_exchange_strong(expected, errno);
      return false;
    };
    fill(static_cast<uint8_t*>(bytes), reserve);
  }
  const int err = failure.load();
  // A kernel without the advice says EINVAL: the chunks from the start instead.
  if (err == EINVAL) return writeChunks(fd, source);
  // A shared file page that cannot be had is a full filesystem or quota.
  if (err == EFAULT) return ENOSPC;
  return err;
}

}  // namespace

std::vector<int> signalsThatEndTheProcess() { return terminatingSignals(); }

Status writeStandardOutput(std::span<const uint8_t> bytes) {
  if (const int err = writeAll(STDOUT_FILENO, bytes); err != 0)
    return ioError("cannot write", "standard output", err);
  return Status::ok();
}

Status writeStandardOutput(const ChunkSource& source) {
  if (const int err = writeChunks(STDOUT_FILENO, source); err != 0)
    return ioError("cannot write", "standard output", err);
  return Status::ok();
}

Status writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
  return writeFileAtomically(path, Emitter([bytes](int fd) { return writeAll(fd, bytes); }));
}

Status writeFileAtomically(const std::string& path, const ChunkSource& source) {
  return writeFileAtomically(path, Emitter([&source](int fd) { return writeChunks(fd, source); }));
}

Status writeFileAtomically(const std::string& path, uint64_t size, const FileFill& fill,
                           const ChunkSource& source) {
  return writeFileAtomically(
      path, Emitter([&](int fd) { return fillInPlace(fd, size, fill, source); }));
}

}  // namespace tav
