#pragma once
// Frame packer of the northbound protocol: FF FF, the message type (low 8
// bits of the id), the Unix time (u32), the body length (u16), all
// big-endian, then the body.
#include <cstdint>
#include <string>
#include <string_view>

#include "vorl/iface.h"

namespace dpack {

inline constexpr std::uint32_t defaultHeaderLen = 9;

class DataPack final : public vorl::IDataPack {
 public:
  // 9. Any thread.
  std::uint32_t GetHeadLen() const override;
  // Logs the message, builds its frame. A body over 65535 bytes cannot be
  // framed: an error, never a cut length field. Any thread.
  base::Result<std::string> Pack(const vorl::Message& msg) const override;
  // Parses one frame back: id = type, data = body. Fails on a short frame
  // or a length field that disagrees with the frame. Any thread.
  base::Result<vorl::Message> Unpack(std::string_view frame) const override;

  // Pack with a given time stamp (tests).
  static base::Result<std::string> PackAt(const vorl::Message& msg, std::uint32_t unixTime);
};

}  // namespace dpack
