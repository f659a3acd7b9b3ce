#include "service/omc_alarm.h"

#include "model/alarm.h"
#include "omc/omc_type.h"

namespace service {

OmcAlarm ConvertAlarm(const model::Alarm& alarm) {
  OmcAlarm out;
  out.AId = alarm.Id;
  // Sequence and status keep their low 32 bits.
  out.AlarmSeq = static_cast<std::int32_t>(static_cast<std::uint32_t>(alarm.AlarmSeq));
  out.AlarmTitle = alarm.AlarmTitle;
  out.AlarmStatus = static_cast<std::int32_t>(static_cast<std::uint32_t>(alarm.AlarmStatus));
  out.AlarmType = alarm.AlarmType;
  out.OrigSeverity = omc::OrigSeverity(alarm.OrigSeverity);
  // The zero time reads as year 1 whatever zone it carries.
  out.EventTime = alarm.EventTime.IsZero() ? std::string("0001-01-01 00:00:00") : alarm.EventTime.Format();
  out.AlarmId = alarm.AlarmId;
  out.SpecificProblemID = alarm.SpecificProblemID;
  out.SpecificProblem = alarm.SpecificProblem;
  out.NeUID = alarm.NeId;
  out.NeName = alarm.NeName;
  out.NeType = alarm.NeType;
  out.ObjectUID = alarm.ObjectUID;
  out.ObjectName = alarm.NeName;  // clients get the NE name here, not the stored object name
  out.ObjectType = alarm.ObjectType;
  out.LocationInfo = alarm.LocationInfo;
  out.AddInfo = alarm.AddInfo;
  out.PVFlag = alarm.PVFlag;
  out.Province = alarm.Province;
  return out;
}

}  // namespace service
