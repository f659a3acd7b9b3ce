#pragma once
// Builders of the acknowledgement bodies: name, reqId (only when the id is
// not empty), result, resDesc.
#include <string>
#include <string_view>

namespace omc {

// msgType;[reqId=<reqID>;]result=fail;resDesc=<desc>. Any thread.
std::string ErrorMsg(std::string_view msgType, std::string_view reqID, std::string_view desc);

// msgType;[reqId=<reqID>;]result=succ;resDesc=succ; desc is ignored. Any thread.
std::string SuccessMsg(std::string_view msgType, std::string_view reqID, std::string_view desc);

}  // namespace omc
