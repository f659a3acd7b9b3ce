#pragma once
// Compile-time description of a record: its table (T::TableName()) and its
// fields in order, each with the column name given by the naming rule.
//
//   struct Foo { int64_t Id = 0; std::string Name;
//                static std::string_view TableName() { return "foo"; } };
//   ORM_RECORD(Foo, Id, Name)      // at global scope
//
// Fields may be int64_t, std::string or orm::Time.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orm/naming.h"
#include "orm/time.h"

namespace orm {

template <class T>
struct FieldDesc {
  using Member = std::variant<int64_t T::*, std::string T::*, Time T::*>;

  template <class M>
  FieldDesc(std::string_view field_name, M T::*member)
      : name(field_name), column(ColumnName(field_name)), ptr(member) {}

  std::string name;    // field name as written in the record
  std::string column;  // column name
  Member ptr;
};

// Specialised by ORM_RECORD. Fields() is any thread (built once).
template <class T>
struct RecordTraits;

template <class T>
concept Record = requires {
  { T::TableName() } -> std::convertible_to<std::string_view>;
  RecordTraits<T>::Fields();
};

}  // namespace orm

// --- ORM_RECORD: one FieldDesc per listed member -------------------------
#define ORM_DETAIL_PARENS ()
#define ORM_DETAIL_EXPAND(...) ORM_DETAIL_EXPAND4(ORM_DETAIL_EXPAND4(ORM_DETAIL_EXPAND4(ORM_DETAIL_EXPAND4(__VA_ARGS__))))
#define ORM_DETAIL_EXPAND4(...) ORM_DETAIL_EXPAND3(ORM_DETAIL_EXPAND3(ORM_DETAIL_EXPAND3(ORM_DETAIL_EXPAND3(__VA_ARGS__))))
#define ORM_DETAIL_EXPAND3(...) ORM_DETAIL_EXPAND2(ORM_DETAIL_EXPAND2(ORM_DETAIL_EXPAND2(ORM_DETAIL_EXPAND2(__VA_ARGS__))))
#define ORM_DETAIL_EXPAND2(...) ORM_DETAIL_EXPAND1(ORM_DETAIL_EXPAND1(ORM_DETAIL_EXPAND1(ORM_DETAIL_EXPAND1(__VA_ARGS__))))
#define ORM_DETAIL_EXPAND1(...) __VA_ARGS__
#define ORM_DETAIL_FOR_EACH(cls, ...) __VA_OPT__(ORM_DETAIL_EXPAND(ORM_DETAIL_FOR_EACH_HELPER(cls, __VA_ARGS__)))
#define ORM_DETAIL_FOR_EACH_HELPER(cls, a1, ...) \
  ::orm::FieldDesc<cls>(#a1, &cls::a1), __VA_OPT__(ORM_DETAIL_FOR_EACH_AGAIN ORM_DETAIL_PARENS(cls, __VA_ARGS__))
#define ORM_DETAIL_FOR_EACH_AGAIN() ORM_DETAIL_FOR_EACH_HELPER

#define ORM_RECORD(cls, ...)                                                       \
  template <>                                                                      \
  struct orm::RecordTraits<cls> {                                                  \
    static const std::vector<::orm::FieldDesc<cls>>& Fields() {                    \
      static const std::vector<::orm::FieldDesc<cls>> fields{                      \
          ORM_DETAIL_FOR_EACH(cls, __VA_ARGS__)};                                  \
      return fields;                                                               \
    }                                                                              \
  };
