#pragma once
// The alarm as northbound clients see it, and its JSON form.
#include <cstdint>
#include <string>

namespace model {
struct Alarm;
}

namespace service {

// Fields in the order of the JSON keys; AId (the alarm's row id) is never
// serialised. Texts are the bytes the database delivered.
struct OmcAlarm {
  std::int64_t AId = 0;
  std::int32_t AlarmSeq = 0;
  std::string AlarmTitle;
  std::int32_t AlarmStatus = 0;
  std::string AlarmType;
  std::int32_t OrigSeverity = 0;
  std::string EventTime;  // "YYYY-MM-DD HH:MM:SS"
  std::string AlarmId;
  std::string SpecificProblemID;
  std::string SpecificProblem;
  std::string NeUID;
  std::string NeName;
  std::string NeType;
  std::string ObjectUID;
  std::string ObjectName;
  std::string ObjectType;
  std::string LocationInfo;
  std::string AddInfo;
  std::string PVFlag;
  std::string Province;
};

// The one conversion of a stored alarm: severity mapped to its number, the
// event time as text without fraction, neUID from the NE id, objectName from
// the NE name; sequence and status keep their low 32 bits. Any thread.
OmcAlarm ConvertAlarm(const model::Alarm& alarm);

// Compact JSON object with the nineteen keys in fixed order. Strings escape
// " \ and control bytes, < > & as \u003c \u003e \u0026, U+2028/U+2029, and
// write \ufffd for each byte outside a valid UTF-8 sequence; the output is
// always valid UTF-8. Any thread.
std::string GenAlarm(const OmcAlarm& alarm);

}  // namespace service
