#pragma once
// Errors travel as values carrying the system's own English texts, the way
// the clients and the log see them.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const noexcept { return text_; }
  bool operator==(const Error&) const = default;

 private:
  std::string text_;
};

// An operation that only succeeds or fails: empty on success.
using Status = std::optional<Error>;

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}          // NOLINT(implicit)
  Result(Error err) : v_(std::move(err)) {}          // NOLINT(implicit)

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
