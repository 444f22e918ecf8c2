// SPDX-License-Identifier: Apache-2.0
// Errors as values: the public error kinds and results, and a Status without a value.
#pragma once

#include <tav/tav.hpp>

#include <string>
#include <utility>

namespace tav {

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design
  static Status ok() { return Status(); }

  bool isOk() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const Error& error() const { return error_; }

 private:
  Error error_{ErrorKind::kInvalidArgument, {}};
  bool failed_ = false;
};

// A short lower-case name of the kind, e.g. "damaged".
const char* errorKindName(ErrorKind kind);

}  // namespace tav
