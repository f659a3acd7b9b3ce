#pragma once
// Rows as they come off the wire, and their conversion into field types.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "orm/time.h"
#include "orm/value.h"

namespace orm {

// A DATE/DATETIME/TIMESTAMP read with parseTime: the wall clock as stored.
struct DateTimeCell {
  Civil wall;
  bool zero = false;  // the zero date 0000-00-00
};

using Cell = std::variant<Null, int64_t, uint64_t, double, std::string, DateTimeCell>;

struct RowSet {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
  Zone loc;  // zone in which DateTimeCells are read
};

// Conversions of one cell; on failure the reason (without column context).
// NULL gives the zero value. Any thread.
base::Status ConvertCell(const Cell& c, const Zone& loc, int64_t& out);
base::Status ConvertCell(const Cell& c, const Zone& loc, std::string& out);
base::Status ConvertCell(const Cell& c, const Zone& loc, Time& out);

// "sql: Scan error on column index <i>, name "<name>": <reason>"
base::Error ScanError(size_t index, const std::string& name, const base::Error& reason);

}  // namespace orm
