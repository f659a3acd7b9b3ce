#pragma once
// Statement arguments. Every value travels as a bound parameter, never as
// part of the SQL text.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "orm/time.h"

namespace orm {

struct Null {
  bool operator==(const Null&) const = default;
};

// One argument: NULL, an integer, a text, a time, or a list of ids that a
// placeholder right after "(" spreads into one placeholder per element.
using Value = std::variant<Null, int64_t, std::string, Time, std::vector<int64_t>>;

template <class A>
Value ToValue(A&& a) {
  using D = std::remove_cvref_t<A>;
  if constexpr (std::is_same_v<D, Value> || std::is_same_v<D, Null> || std::is_same_v<D, Time> ||
                std::is_same_v<D, std::vector<int64_t>>) {
    return Value(std::forward<A>(a));
  } else if constexpr (std::is_same_v<D, bool>) {
    return Value(int64_t{a ? 1 : 0});
  } else if constexpr (std::is_integral_v<D>) {
    static_assert(sizeof(D) < 8 || std::is_signed_v<D>, "unsigned 64-bit arguments are not supported");
    return Value(static_cast<int64_t>(a));
  } else if constexpr (std::is_convertible_v<A, std::string_view>) {
    return Value(std::string(std::string_view(a)));
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return Value(Null{});
  } else {
    static_assert(sizeof(D) == 0, "unsupported argument type");
  }
}

// The value as shown in a report line: texts and times quoted, lists
// spelt out. For reading only; never sent to the server.
std::string ExplainValue(const Value& v);

}  // namespace orm
