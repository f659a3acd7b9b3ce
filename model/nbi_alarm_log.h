#pragma once
// One delivery of one alarm to one client, a row of table `nbi_alarm_log`.
#include <cstdint>
#include <string>
#include <string_view>

#include "orm/record.h"
#include "orm/time.h"

namespace model {

struct NbiAlarmLog {
  int64_t ID = 0;
  int64_t AId = 0;
  std::string OpUser;
  std::string SrcIp;
  std::string NeType;
  std::string NeId;
  int64_t AlarmSeq = 0;
  std::string AlarmId;
  int64_t AlarmCode = 0;
  orm::Time EventTime;
  orm::Time LogTime;

  static std::string_view TableName() { return "nbi_alarm_log"; }
};

}  // namespace model

ORM_RECORD(model::NbiAlarmLog, ID, AId, OpUser, SrcIp, NeType, NeId, AlarmSeq, AlarmId, AlarmCode,
           EventTime, LogTime)
