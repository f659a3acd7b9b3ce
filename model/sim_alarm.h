#pragma once
// The simulator's view of a row of table `alarm`: the event time is kept as
// the text the connection gives for it (RFC 3339 in the connection's zone)
// and written back unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "orm/record.h"
#include "orm/time.h"

namespace model::sim {

struct Alarm {
  int64_t Id = 0;
  int64_t AlarmSeq = 0;
  std::string AlarmId;
  std::string NeId;
  int64_t AlarmCode = 0;
  std::string AlarmTitle;
  std::string EventTime;
  std::string AlarmType;
  std::string OrigSeverity;
  std::string PVFlag;
  std::string NeName;
  std::string NeType;
  std::string ObjectName;
  std::string ObjectUID;
  std::string ObjectType;
  std::string LocationInfo;
  std::string Province;
  int64_t AlarmStatus = 0;
  std::string SpecificProblem;
  std::string SpecificProblemID;
  std::string AddInfo;
  int64_t ClearType = 0;
  orm::Time ClearTime;

  static std::string_view TableName() { return "alarm"; }
};

}  // namespace model::sim

ORM_RECORD(model::sim::Alarm, Id, AlarmSeq, AlarmId, NeId, AlarmCode, AlarmTitle, EventTime, AlarmType,
           OrigSeverity, PVFlag, NeName, NeType, ObjectName, ObjectUID, ObjectType, LocationInfo,
           Province, AlarmStatus, SpecificProblem, SpecificProblemID, AddInfo, ClearType, ClearTime)
