// SPDX-License-Identifier: Apache-2.0
// Reading the whole of standard input within a bound.
#include "app/standard_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tav {

StandardInput readStandardInput(size_t limit) {
  StandardInput input;
  struct stat info {};
  const bool regular = ::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode);
  if (regular && static_cast<uint64_t>(info.st_size) > limit) {
    input.tooLarge = true;
    input.size = static_cast<uint64_t>(info.st_size);
    return input;
  }
  // One byte past the limit is enough to know that the input exceeds it.
  const size_t cap = limit + 1;
  size_t used = 0;
  std::vector<uint8_t>& bytes = input.bytes;
  bytes.resize(std::min(cap, regular ? static_cast<size_t>(info.st_size) + 1 : size_t{1} << 16));
  for (;;) {
    if (used == bytes.size()) {
      if (bytes.size() == cap) break;
      bytes.resize(std::min(cap, bytes.size() * 2));
    }
    const ssize_t n = ::read(STDIN_FILENO, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      input.error = errno;
      bytes.clear();
      return input;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > limit) {
    input.tooLarge = true;
    std::vector<uint8_t>().swap(bytes);
    return input;
  }
  bytes.resize(used);
  return input;
}

}  // namespace tav
