#pragma once
// Message types carried in the frame header's type byte, and the mapping of
// stored severity texts to the numbers that clients see.
#include <cstdint>
#include <string_view>

namespace omc {

inline constexpr std::uint32_t RealTimeAlarm = 0;
inline constexpr std::uint32_t ReqLoginAlarm = 1;
inline constexpr std::uint32_t AckLoginAlarm = 2;
inline constexpr std::uint32_t ReqSyncAlarmMsg = 3;
inline constexpr std::uint32_t AckSyncAlarmMsg = 4;
inline constexpr std::uint32_t ReqSyncAlarmFile = 5;
inline constexpr std::uint32_t AckSyncAlarmFile = 6;
inline constexpr std::uint32_t AckSyncAlarmFileResult = 7;
inline constexpr std::uint32_t ReqHeartBeat = 8;
inline constexpr std::uint32_t AckHeartBeat = 9;
inline constexpr std::uint32_t CloseConnAlarm = 10;
inline constexpr std::uint32_t ReqKWDRLoginAlarm = 11;
inline constexpr std::uint32_t ReqKWDRLoginSeq = 12;
inline constexpr std::uint32_t AckKWDRLoginSeq = 13;  // defined only; never sent or routed

// "Critical" 1, "Major" 2, "Minor" 3, "Warning" 4, anything else 0.
// Exact, case-sensitive, untrimmed. Any thread.
std::int32_t OrigSeverity(std::string_view severity) noexcept;

}  // namespace omc
