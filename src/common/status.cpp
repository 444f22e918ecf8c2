// SPDX-License-Identifier: Apache-2.0
// Names of the error kinds.
#include "common/status.h"

namespace tav {

// Maps an error kind to a fixed lower-case name through a switch without a default. A value that
// matches no case falls out to "error", so the result is never null and, being a literal, needs no
// freeing.
const char* errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInvalidArgument: return "invalid argument";
    case ErrorKind::kTruncated: return "truncated";
    case ErrorKind::kDamaged: return "damaged";
    case ErrorKind::kUnsupported: return "unsupported";
    case ErrorKind::kLimitExceeded: return "limit exceeded";
    case ErrorKind::kOutOfMemory: return "out of memory";
    case ErrorKind::kIo: return "i/o error";
    case ErrorKind::kStopped: return "stopped";
    case ErrorKind::kTargetUnreachable: return "target unreachable";
  }
  return "error";
}

}  // namespace tav
