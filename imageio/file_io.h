// SPDX-License-Identifier: Apache-2.0
// Whole-file reads, and writes that either land complete or leave the target untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"

namespace tav {

// The largest input file the programs read, whatever it is (a file, a pipe, a device):
// stb_image takes lengths as an int, and no picture within the limits needs more.
inline constexpr uint64_t kMaxInputBytes = 2147483647;

// The whole content of a file, a pipe or a device, read in pieces up to its end. More than
// maxBytes is refused (kLimitExceeded): a regular file unread, anything else once that much
// has come, so that an endless input ends the read instead of the memory.
Result<std::vector<uint8_t>> readWholeFile(const std::string& path,
                                           uint64_t maxBytes = kMaxInputBytes);

// Writes to an unnamed file in the target's folder and links it into place when complete
// (where the filesystem has no unnamed files: a hidden temporary file beside the target,
// renamed into place). Symbolic links are followed, also to a file that does not exist yet;
// a loop of them is refused. A file that is replaced keeps its permission bits, and its
// owner where we may set it; hard links to it keep the old file. A target that exists and
// is not a regular file (a device, a pipe) is written directly. Errors read
// "cannot write PATH: REASON"; on failure nothing is left behind and the target is untouched.
Status writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

// The same for a file produced piece by piece, so that a large one needs no buffer of its
// own: source writes up to `capacity` bytes at `buffer` and returns how many; 0 ends the file.
using ChunkSource = std::function<size_t(uint8_t* buffer, size_t capacity)>;
Status writeFileAtomically(const std::string& path, const ChunkSource& source);

// The same for a file of `size` bytes made in place: `fill` gets all of its bytes mapped into
// memory, where several threads may make their parts at once. Before it writes bytes
// [begin, end) a part calls reserve(begin, end), which finds them room (so that a full disk
// is an error of the write, not a fault of the process) and is false when there is none; the
// part then stops. Where the file cannot be made in place (a device, a kernel or filesystem
// without it), `source` writes it instead.
using FileReserve = std::function<bool(uint64_t begin, uint64_t end)>;
using FileFill = std::function<void(uint8_t* bytes, const FileReserve& reserve)>;
Status writeFileAtomically(const std::string& path, uint64_t size, const FileFill& fill,
                           const ChunkSource& source);

// Writes to the process's standard output as it is: nothing to replace, nothing to remove.
// Errors read "cannot write standard output: REASON".
Status writeStandardOutput(std::span<const uint8_t> bytes);
Status writeStandardOutput(const ChunkSource& source);

// Removes the named temporary file of a writeFileAtomically that is under way, if any.
// Async-signal-safe: the program's signal handler calls it before ending.
void removePendingTemporaryFile();

// The signals whose default action ends the process and that a handler can catch: the
// program's handler for them removes the temporary file first.
std::vector<int> signalsThatEndTheProcess();

}  // namespace tav
