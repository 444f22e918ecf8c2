// SPDX-License-Identifier: Apache-2.0
// Whole-file reads, and writes that either land complete or leave the target untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/limits.h"
#include "common/status.h"

namespace tav {

// The whole content of a file, a pipe or a device, read in pieces up to its end. More than
// maxBytes is refused (kLimitExceeded): a regular file unread, anything else once that much
// has come, so that an endless input ends the read instead of the memory.
Result<std::vector<uint8_t>> readWholeFile(const std::string& path,
                                           uint64_t maxBytes = kMaxInputBytes);

// Writes to a temporary file beside the target, then renames it into place. A target
// that exists and is not a regular file (a device, a pipe) is written directly.
// Write and close errors are reported; on failure no temporary file is left behind.
Status writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

// The same for a file produced piece by piece, so that a large one needs no buffer of its
// own: source writes up to `capacity` bytes at `buffer` and returns how many; 0 ends the file.
using ChunkSource = std::function<size_t(uint8_t* buffer, size_t capacity)>;
Status writeFileAtomically(const std::string& path, const ChunkSource& source);

// Removes the temporary file of a writeFileAtomically that is under way, if any.
// Async-signal-safe: the program's SIGINT/SIGTERM handler calls it before ending.
void removePendingTemporaryFile();

}  // namespace tav
