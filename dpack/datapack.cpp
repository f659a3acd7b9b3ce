/*
 * Builds and parses northbound frames. Pack logs the message, stamps it with the current Unix
 * seconds and leaves the byte layout to PackAt. Unpack checks the length field against the frame
 * size before copying the body out. The layout matches what the decoder reads: FF FF start, type,
 * time, length.
 */
#include "dpack/datapack.h"

#include <chrono>

#include "vorl/bytes_fmt.h"
#include "vorl/log.h"

namespace dpack {
namespace {

constexpr std::size_t kMaxBody = 65535;

// Writes the low 16 bits of v big-endian at at and at+1; out must already be large enough.
void PutU16(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>((v >> 8) & 0xff);
  out[at + 1] = static_cast<char>(v & 0xff);
}

void PutU32(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>((v >> 24) & 0xff);
  out[at + 1] = static_cast<char>((v >> 16) & 0xff);
  out[at + 2] = static_cast<char>((v >> 8) & 0xff);
  out[at + 3] = static_cast<char>(v & 0xff);
}

std::uint32_t U8(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

}  // namespace

std::uint32_t DataPack::GetHeadLen() const { return defaultHeaderLen; }

base::Result<std::string> DataPack::Pack(const vorl::Message& msg) const {
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), "&{{{} {} [", msg.dataLen, msg.id);
  // Offsets of the decimal list in the buffer, kept so the list can be repeated below.
  const std::size_t listAt = line.size();
  vorl::AppendDecList(line, msg.data);
  const std::size_t listEnd = line.size();
  line.append(std::string_view("] ["));
  // The same list again, copied rather than formatted twice.
  const std::size_t copyAt = line.size();
  // Growing the buffer may reallocate it, so the copy reads through line.data() taken after the
  // resize.
  line.resize(copyAt + (listEnd - listAt));
  std::copy(line.data() + listAt, line.data() + listEnd, line.data() + copyAt);
  line.append(std::string_view("]}"));
  VLOG_INFO("my pack: {}", std::string_view(line.data(), line.size()));

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  // Only the low 32 bits of the seconds count are kept, so the stamp wraps after 2^32 seconds.
  return PackAt(msg, static_cast<std::uint32_t>(secs & 0xffffffffu));
}

base::Result<std::string> DataPack::PackAt(const vorl::Message& msg, std::uint32_t unixTime) {
  // Checked before building, so the 16-bit length field always holds the real body size.
  if (msg.data.size() > kMaxBody) {
    return base::Error(base::ErrorKind::kInvalid, "body of " + std::to_string(msg.data.size()) + " bytes exceeds the 65535-byte frame limit");
  }
  std::string frame(defaultHeaderLen + msg.data.size(), '\0');
  frame[0] = static_cast<char>(0xff);
  frame[1] = static_cast<char>(0xff);
  // Only the low 8 bits of id fit: id 0x1234 is written as 0x34.
  frame[2] = static_cast<char>(msg.id & 0xff);
  PutU32(frame, 3, unixTime);
  PutU16(frame, 7, static_cast<std::uint32_t>(msg.data.size()));
  std::copy(msg.data.begin(), msg.data.end(), frame.begin() + defaultHeaderLen);
  return frame;
}

base::Result<vorl::Message> DataPack::Unpack(std::string_view frame) const {
  if (frame.size() < defaultHeaderLen) return base::Error(base::ErrorKind::kInvalid, "frame shorter than its header");
  // The length is big-endian at bytes 7 and 8: the bytes 0x01 0x02 give 258.
  const std::uint32_t len = (U8(frame, 7) << 8) | U8(frame, 8);
  // The sizes must match exactly, so trailing bytes fail just as a short body does.
  if (frame.size() != defaultHeaderLen + len) return base::Error(base::ErrorKind::kInvalid, "frame length disagrees with its header");
  vorl::Message m;
  m.id = U8(frame, 2);
  m.dataLen = len;
  m.data.assign(frame.substr(defaultHeaderLen));
  return m;
}

}  // namespace dpack
