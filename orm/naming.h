#pragma once
// The column naming rule: a field name in CamelCase becomes a snake-case
// column name. ID and UID are first written Id and Uid; a new word starts at
// each capital after a lower-case letter or digit, and at the last capital
// of a run when a lower-case letter follows; words are lowered and joined
// with "_". PVFlag -> pv_flag, AId -> a_id, ObjectUID -> object_uid.
#include <string>
#include <string_view>

namespace orm {

// Pure function; any thread.
std::string ColumnName(std::string_view field);

}  // namespace orm
