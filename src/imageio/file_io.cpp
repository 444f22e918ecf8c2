// SPDX-License-Identifier: Apache-2.0
// Whole-file reads and all-or-nothing writes, with the temporary file known to signal handlers.
#include "imageio/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  std::vector<uint8_t> buffer(kChunk);
  for (;;) {
    const size_t n = source(buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (const int err = writeAll(fd, std::span<const uint8_t>(buffer.data(), n)); err != 0)
      return err;
  }
}

Status writeDirectly(const std::string& path, const Emitter& emit) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return ioError("cannot open", path, errno);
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

Status writeFileAtomically(const std::string& path, const Emitter& emit) {
  if (path.empty()) return Error{ErrorKind::kIo, "cannot write an empty path"};

  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // A device or pipe cannot be replaced by a rename, and must not be.
    return writeDirectly(path, emit);
  }

  // A symbolic link to a file is kept: the file it names is the one replaced.
  std::string target = path;
  struct stat linkInfo {};
  if (::lstat(path.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }

  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary name adds 10 bytes; keep it within NAME_MAX even for long names.
  if (base.size() > 200) base.resize(200);
  std::string temporary = directory + "." + base + ".tav-XXXXXX";

  // The interrupting signals wait while the file is created and registered: one that came
  // in between would find nothing to remove and leave the new file behind.
  sigset_t interrupts;
  sigset_t previous;
  sigemptyset(&interrupts);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  const int createErr = errno;
  if (fd >= 0) registerTemporary(temporary);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return ioError("cannot create a temporary file for", path, createErr);

  // Removed before it is forgotten, so that a signal in between still finds it.
  auto fail = [&](int errorNumber) -> Status {
    ::unlink(temporary.c_str());
    forgetTemporary();
    return ioError("cannot write", path, errorNumber);
  };

  int err = emit(fd);
  if (err == 0 && ::fchmod(fd, newFileMode()) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(err);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  forgetTemporary();
  return Status::ok();
}

}  // namespace

Status writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
  return writeFileAtomically(path, Emitter([bytes](int fd) { return writeAll(fd, bytes); }));
}

Status writeFileAtomically(const std::string& path, const ChunkSource& source) {
  return writeFileAtomically(path, Emitter([&source](int fd) { return writeChunks(fd, source); }));
}

}  // namespace tav
