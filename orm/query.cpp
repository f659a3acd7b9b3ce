/*
 * Builds the SELECT text and bound arguments of a Query and runs its integer reads. Build joins
 * the conditions with AND, wrapping any that contain and/or when there are several, and
 * AppendCondition spreads each list argument into one placeholder per element. Find and Max run
 * the built statement through db_->RunQuery, convert cells with ConvertCell, and report each
 * outcome, failures included, through db_->Trace, or TraceUnbuilt when building failed.
 */
#include "orm/db.h"

#include <fmt/format.h>

#include <cctype>

namespace orm {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A condition holding " and " or " or " must keep its own grouping once it
// is joined to others by AND.
bool NeedsParens(std::string_view cond) {
  // Matched case-insensitively and only with spaces around, so "a OR b" is caught while a name
  // such as brand is not.
  const std::string l = Lower(cond);
  return l.find(" and ") != std::string::npos || l.find(" or ") != std::string::npos;
}

// Copies one condition into the statement, spreading list arguments.
base::Status AppendCondition(std::string_view text, const std::vector<Value>& args, Statement& st) {
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '?') {
      st.sql += text[i];
      continue;
    }
    // With fewer arguments than placeholders copying stops here, and the count check below returns
    // the error.
    if (next >= args.size()) break;
    const Value& v = args[next++];
    const auto* list = std::get_if<std::vector<int64_t>>(&v);
    if (list == nullptr) {
      st.sql += '?';
      st.args.push_back(v);
      continue;
    }
    // A list right after "(" gets no extra parentheses: IN (?) with {3,4} becomes IN (?,?) binding
    // 3 and 4, while a bare ? becomes (?,?).
    const bool in_parens = i > 0 && text[i - 1] == '(';
    if (!in_parens) st.sql += '(';
    // An empty list binds a single NULL, so IN (NULL) matches no row instead of forming an empty
    // IN ().
    if (list->empty()) {
      st.sql += '?';
      st.args.emplace_back(Null{});
    }
    for (size_t k = 0; k < list->size(); ++k) {
      if (k > 0) st.sql += ',';
      st.sql += '?';
      st.args.emplace_back((*list)[k]);
    }
    if (!in_parens) st.sql += ')';
  }
  // Counts placeholders in the text as written, not the spread ones, so this equals the number of
  // arguments given to the condition.
  size_t marks = 0;
  for (char c : text) marks += c == '?' ? 1 : 0;
  if (marks != args.size()) {
    return base::Error(base::ErrorKind::kInvalid, fmt::format("sql: condition \"{}\" has {} placeholders but {} arguments", text, marks,
                                   args.size()));
  }
  return base::Status();
}

}  // namespace

base::Result<Statement> Query::Build(bool first) const {
  Statement st;
  st.sql = "SELECT " + (select_.empty() ? std::string("*") : select_) + " FROM `" + table_ + "`";
  if (!index_.empty()) st.sql += " FORCE INDEX (`" + index_ + "`)";
  for (size_t i = 0; i < conds_.size(); ++i) {
    st.sql += i == 0 ? " WHERE " : " AND ";
    // A lone condition needs no parentheses, since nothing is joined to it.
    const bool parens = conds_.size() > 1 && NeedsParens(conds_[i].text);
    if (parens) st.sql += '(';
    if (auto err = AppendCondition(conds_[i].text, conds_[i].args, st); !err.ok()) return err.error();
    if (parens) st.sql += ')';
  }
  std::string order = order_;
  // First adds the table's id as the last sort key, so ties in the given order resolve by primary
  // key and LIMIT 1 picks the same row each time.
  if (first) order += (order.empty() ? "" : ",") + ("`" + table_ + "`.`id`");
  if (!order.empty()) st.sql += " ORDER BY " + order;
  const int64_t limit = first ? 1 : limit_;
  // A negative limit (the default -1) leaves LIMIT out; the limit is bound as an argument, not
  // written into the text.
  if (limit >= 0) {
    st.sql += " LIMIT ?";
    st.args.emplace_back(limit);
  }
  return st;
}

base::Status Query::Find(std::vector<int64_t>& out, SourceLoc loc) {
  out.clear();
  auto start = std::chrono::steady_clock::now();
  auto st = Build(false);
  if (!st.ok()) return db_->TraceUnbuilt(start, table_, st.error(), loc);
  auto rs = db_->RunQuery(*st);
  base::Status err;
  if (!rs.ok()) {
    err = rs.error();
  } else {
    std::vector<int64_t> v;
    v.reserve(rs->rows.size());
    for (const auto& row : rs->rows) {
      int64_t x = 0;
      // A row with no column yields 0; a failed conversion stops the loop, out stays cleared and
      // the trace reports 0 rows.
      if (!row.empty()) {
        if (auto e = ConvertCell(row[0], rs->loc, x); !e.ok()) {
          err = ScanError(0, rs->columns[0], e.error());
          break;
        }
      }
      v.push_back(x);
    }
    if (err.ok()) out = std::move(v);
  }
  db_->Trace(start, *st, err.ok() ? static_cast<int64_t>(out.size()) : 0, err, loc);
  return err;
}

base::Status Query::Max(std::string_view column, int64_t& out, SourceLoc loc) {
  auto start = std::chrono::steady_clock::now();
  // Works on a copy, so the caller's select, order and limit are untouched.
  Query q = *this;
  q.select_ = "MAX(" + std::string(column) + ")";
  q.order_.clear();
  q.limit_ = -1;
  auto st = q.Build(false);
  if (!st.ok()) return db_->TraceUnbuilt(start, table_, st.error(), loc);
  auto rs = db_->RunQuery(*st);
  base::Status err;
  // Stays 0 in the trace unless a value was converted into out.
  int64_t rows = 0;
  if (!rs.ok()) {
    err = rs.error();
  } else if (rs->rows.empty() || rs->rows[0].empty() || std::holds_alternative<Null>(rs->rows[0][0])) {
    err = base::Error(base::ErrorKind::kNotFound, std::string(kRecordNotFound));  // MAX over no row is NULL
  } else if (auto e = ConvertCell(rs->rows[0][0], rs->loc, out); !e.ok()) {
    err = ScanError(0, rs->columns[0], e.error());
  } else {
    rows = 1;
  }
  db_->Trace(start, *st, rows, err, loc);
  return err;
}

}  // namespace orm
