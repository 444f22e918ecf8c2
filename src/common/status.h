// Errors as values: a small set of kinds and a one-line message.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tav {

enum class ErrorKind {
  kInvalidArgument,
  kTruncated,
  kDamaged,
  kUnsupported,
  kLimitExceeded,
  kOutOfMemory,
  kIo,
};

struct Error {
  ErrorKind kind;
  std::string message;  // one line, no trailing newline
};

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

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool isOk() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return isOk(); }
  const Error& error() const { return std::get<Error>(state_); }
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace tav

namespace tav {
// A short lower-case name of the kind, e.g. "damaged".
const char* errorKindName(ErrorKind kind);
}  // namespace tav
