#pragma once
// The query builder: conditions, selected columns, order and limit of one
// read, turned into SQL text with bound arguments. A Query is a short-lived
// value owned by one thread; its reads run through the DB it came from
// (orm/db.h holds their definitions).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "orm/record.h"
#include "orm/value.h"
#include "orm/source_loc.h"

namespace orm {

class DB;

// A statement with its arguments, placeholders already spread.
struct Statement {
  std::string sql;
  std::vector<Value> args;  // no lists left here
};

class Query {
 public:
  Query(DB* db, std::string table) : db_(db), table_(std::move(table)) {}

  // Adds a condition; joined to the others by AND. Each "?" takes the next
  // argument. A list argument bound right after "(" becomes "?,?,...", an
  // empty list a single NULL.
  template <class... Args>
  Query& Where(std::string cond, Args&&... args) {
    conds_.push_back(Cond{std::move(cond), {ToValue(std::forward<Args>(args))...}});
    return *this;
  }
  // The same with the arguments given as a list, for conditions whose
  // number of placeholders is settled at run time.
  Query& WhereArgs(std::string cond, std::vector<Value> args) {
    conds_.push_back(Cond{std::move(cond), std::move(args)});
    return *this;
  }
  // Columns to select, written as given ("distinct a_id"); default "*".
  Query& Select(std::string columns) {
    select_ = std::move(columns);
    return *this;
  }
  Query& Order(std::string order) {
    order_ = std::move(order);
    return *this;
  }
  Query& Limit(int64_t n) {
    limit_ = n;
    return *this;
  }
  // Names the one index the read must use ("FORCE INDEX"): for reads that
  // the server would otherwise serve from a shorter prefix of the index,
  // scanning entries it then filters out. An index that does not exist
  // fails the read ("Error 1176"). Empty: no hint.
  Query& ForceIndex(std::string index) {
    index_ = std::move(index);
    return *this;
  }

  // Every matching row, in query order; no row is no error.
  template <Record T>
  base::Status Find(std::vector<T>& out, SourceLoc loc = SourceLoc::Current());
  // The first selected column of every row, as integers.
  base::Status Find(std::vector<int64_t>& out, SourceLoc loc = SourceLoc::Current());
  // The first row in the given order, then by primary key; "record not
  // found" when none matches.
  template <Record T>
  base::Status First(T& out, SourceLoc loc = SourceLoc::Current());

  // The largest value of an integer column over the matching rows, asked as
  // MAX(column) so that an index ending in that column answers it from one
  // entry; "record not found" when no row matches. Select, Order and Limit
  // are not used. Reported like First.
  base::Status Max(std::string_view column, int64_t& out, SourceLoc loc = SourceLoc::Current());

  // The statement Find (first = false) or First (first = true) would send.
  base::Result<Statement> Build(bool first) const;

 private:
  struct Cond {
    std::string text;
    std::vector<Value> args;
  };
  DB* db_;
  std::string table_;
  std::string select_;
  std::vector<Cond> conds_;
  std::string order_;
  std::string index_;
  int64_t limit_ = -1;
};

}  // namespace orm
