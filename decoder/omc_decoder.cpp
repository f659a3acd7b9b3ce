/*
 * Splits a northbound frame into its header fields and body and logs it in hex and in decimal,
 * with secret bodies left out. It then passes the body down the chain with the message type as its
 * id. GetLengthField tells the framer where the 16-bit length sits, so Intercept receives whole
 * frames.
 */
#include "decoder/omc_decoder.h"

#include <algorithm>
#include <utility>

#include "vorl/bytes_fmt.h"
#include "vorl/log.h"

namespace decoder {
namespace {

std::uint8_t U8(std::string_view b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }
// Big-endian: the byte at position at is the high one.
std::uint16_t U16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((U8(b, at) << 8) | U8(b, at + 1));
}
std::uint32_t U32(std::string_view b, std::size_t at) {
  return (std::uint32_t{U8(b, at)} << 24) | (std::uint32_t{U8(b, at + 1)} << 16) |
         (std::uint32_t{U8(b, at + 2)} << 8) | std::uint32_t{U8(b, at + 3)};
}

}  // namespace

vorl::LengthField OmcDecoder::GetLengthField() const {
  vorl::LengthField lf;
  lf.bigEndian = true;
  // The header plus the largest 16-bit body: 9 + 65535 = 65544.
  lf.maxFrameLength = OmcMsgHeaderSize + 65535;
  lf.lengthFieldOffset = 7;
  lf.lengthFieldLength = 2;
  lf.lengthAdjustment = 0;
  lf.initialBytesToStrip = 0;
  return lf;
}

OmcDecoder OmcDecoder::decode(std::string_view frame) {
  OmcDecoder d;
  // A frame shorter than the 9-byte header yields an all-zero record with an empty Value.
  if (frame.size() < static_cast<std::size_t>(OmcMsgHeaderSize)) return d;
  d.StartSign = U16(frame, 0);
  d.MsgType = U8(frame, 2);
  d.TimeStamp = U32(frame, 3);
  d.LenOfBody = U16(frame, 7);
  // Clamps the body end to the frame: with LenOfBody 20 but a 15-byte frame, Value gets the 6
  // bytes after the header.
  const std::size_t end = std::min<std::size_t>(std::size_t{OmcMsgHeaderSize} + d.LenOfBody, frame.size());
  d.Value.assign(frame.data() + OmcMsgHeaderSize, end - OmcMsgHeaderSize);
  return d;
}

void OmcDecoder::Intercept(vorl::IChain& chain) {
  vorl::IRequest& req = chain.Request();
  vorl::Message& msg = req.GetMessage();
  const std::string_view frame = msg.data;
  // The type is read at offset 2 only when the frame has at least three bytes; shorter frames
  // count as not secret.
  const bool secret = frame.size() > 2 && secretTypes_.contains(static_cast<std::uint8_t>(frame[2]));

  fmt::memory_buffer line;
  // For secret types only the 9 header bytes reach the hex log.
  vorl::AppendHex(line, secret ? frame.substr(0, OmcMsgHeaderSize) : frame);
  VLOG_DEBUG("omc-RawData size:{} data:{}\n", frame.size(), std::string_view(line.data(), line.size()));

  OmcDecoder d = decode(frame);

  line.clear();
  fmt::format_to(std::back_inserter(line), "&{{{} {} {} {} [", d.StartSign, d.MsgType, d.TimeStamp, d.LenOfBody);
  if (!secret) vorl::AppendDecList(line, d.Value);
  line.append(std::string_view("]}"));
  VLOG_DEBUG("omc-decode  {}", std::string_view(line.data(), line.size()));

  // dataLen comes from the header, not from Value's size, so a cut body still reports the
  // announced length.
  msg.dataLen = d.LenOfBody;
  msg.id = d.MsgType;
  // Value is moved out only after the log line that reads it.
  msg.data = std::move(d.Value);
  chain.Proceed(req);
}

std::shared_ptr<OmcDecoder> NewOmcDecoder(std::set<std::uint32_t> secretTypes) {
  return std::make_shared<OmcDecoder>(std::move(secretTypes));
}

}  // namespace decoder
