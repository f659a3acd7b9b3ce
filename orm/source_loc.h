#pragma once
// Where a statement was issued from, for the report writer. Taken as a
// default argument, so it names the caller's file and line. (Built on the
// compiler builtins rather than SourceLoc so that clang with
// libstdc++ 12 compiles it too.)

namespace orm {

struct SourceLoc {
  const char* file = "";
  unsigned line = 0;

  static constexpr SourceLoc Current(const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) noexcept {
    return SourceLoc{f, l};
  }
  const char* file_name() const noexcept { return file; }
  unsigned line_number() const noexcept { return line; }
};

}  // namespace orm
