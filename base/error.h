#pragma once
// Errors travel as values: a kind that the code decides on, and the
// system's own English text, the way the clients and the log see it.
//
// One convention for both carriers: ok() is true on success.
//
//   base::Status st = conn->SendMsg(id, body);
//   if (!st.ok()) VLOG_ERROR("{}", st.error().Text());
//
// All types here are plain values: any thread, no shared state.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

// What went wrong, as far as a caller ever decides on it. The text stays
// the one to show; the kind is the one to compare.
enum class ErrorKind {
  kInternal,  // a fault of this program or of its platform (no random bytes, a failed hash computation)
  kInvalid,   // malformed input: a body, a JSON text, a time, a bind flag, a connection string
  kNotFound,  // a looked-up record, file or property does not exist
  kRefused,   // a request understood and declined (a failed login, a second login)
  kClosed,    // the connection is closed
  kDatabase,  // the database server or its connection failed
  kIo,        // a file-system or archive operation failed
};

class Error {
 public:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ErrorKind Kind() const noexcept { return kind_; }
  bool Is(ErrorKind kind) const noexcept { return kind_ == kind; }
  const std::string& Text() const noexcept { return text_; }
  bool operator==(const Error&) const = default;

 private:
  ErrorKind kind_;
  std::string text_;
};

// An operation that only succeeds or fails. There is deliberately no
// conversion to bool: ask ok().
class Status {
 public:
  Status() = default;                                // success
  Status(Error err) : err_(std::move(err)) {}        // NOLINT(implicit): `return base::Error(...)`

  bool ok() const noexcept { return !err_.has_value(); }
  // Only when !ok().
  const Error& error() const { return *err_; }
  bool operator==(const Status&) const = default;

 private:
  std::optional<Error> err_;
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}          // NOLINT(implicit)
  Result(Error err) : v_(std::move(err)) {}          // NOLINT(implicit)

  bool ok() const noexcept { return v_.index() == 0; }
  // The failure as a Status, for callers that only pass it on.
  Status status() const { return ok() ? Status() : Status(error()); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // Only when !ok().
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
