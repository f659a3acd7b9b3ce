#pragma once
// Rows into records and records into inserts, by the record's description.
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "orm/query.h"
#include "orm/record.h"
#include "orm/rows.h"

namespace orm {

namespace detail {

template <class T>
base::Status MapRows(const RowSet& rs, std::vector<T>& out) {
  const auto& fields = RecordTraits<T>::Fields();
  // column index -> field index, or -1 for columns without a field; a
  // column matches by column name or, as an alias, by field name
  std::vector<int> target(rs.columns.size(), -1);
  for (size_t c = 0; c < rs.columns.size(); ++c) {
    for (size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].column == rs.columns[c] || fields[f].name == rs.columns[c]) {
        target[c] = static_cast<int>(f);
        break;
      }
    }
  }
  std::vector<T> result;
  result.reserve(rs.rows.size());
  for (const auto& row : rs.rows) {
    T rec{};
    for (size_t c = 0; c < row.size() && c < target.size(); ++c) {
      if (target[c] < 0) continue;
      base::Status st = std::visit(
          [&](auto member) { return ConvertCell(row[c], rs.loc, rec.*member); }, fields[target[c]].ptr);
      if (!st.ok()) return ScanError(c, rs.columns[c], st.error());
    }
    result.push_back(std::move(rec));
  }
  out = std::move(result);
  return base::Status();
}

// The column list and one "(?,...)" group with its values for rec, in
// field order; `id` is left out while it is 0.
template <class T>
void AppendInsertRow(const T& rec, std::string* cols, std::string& marks, std::vector<Value>& args) {
  marks += '(';
  bool first = true;
  for (const auto& f : RecordTraits<T>::Fields()) {
    Value v = std::visit([&](auto member) { return Value(rec.*member); }, f.ptr);
    if (f.column == "id" && std::holds_alternative<int64_t>(v) && std::get<int64_t>(v) == 0) continue;
    if (!first) {
      if (cols != nullptr) *cols += ',';
      marks += ',';
    }
    first = false;
    if (cols != nullptr) *cols += '`' + f.column + '`';
    marks += '?';
    args.push_back(std::move(v));
  }
  marks += ')';
}

template <class T>
Statement InsertStatement(const T& rec) {
  Statement st;
  std::string cols, marks;
  AppendInsertRow(rec, &cols, marks, st.args);
  st.sql = "INSERT INTO `" + std::string(T::TableName()) + "` (" + cols + ") VALUES " + marks;
  return st;
}

// One INSERT of every record, columns as for the first one (records of one
// statement all have id 0, or all a set id). recs must not be empty.
template <class T>
Statement InsertManyStatement(std::span<const T> recs) {
  Statement st;
  std::string cols, marks;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (i > 0) marks += ',';
    AppendInsertRow(recs[i], i == 0 ? &cols : nullptr, marks, st.args);
  }
  st.sql = "INSERT INTO `" + std::string(T::TableName()) + "` (" + cols + ") VALUES " + marks;
  return st;
}

}  // namespace detail

}  // namespace orm
