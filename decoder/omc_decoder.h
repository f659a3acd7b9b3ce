#pragma once
// Frame decoder of the northbound protocol: 9-byte header (start sign u16,
// message type u8, time stamp u32, body length u16, all big-endian), then
// the body. As the installed decoder the record stays empty; every decoded
// frame gets a fresh one.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "vorl/iface.h"

namespace decoder {

inline constexpr int OmcMsgHeaderSize = 9;

class OmcDecoder final : public vorl::IDecoder {
 public:
  OmcDecoder() = default;
  // A decoder that never logs the body of a frame whose message type is in
  // secretTypes (bodies that carry secrets, such as passwords). Any thread.
  explicit OmcDecoder(std::set<std::uint32_t> secretTypes) : secretTypes_(std::move(secretTypes)) {}

  std::uint16_t StartSign = 0;
  std::uint8_t MsgType = 0;
  std::uint32_t TimeStamp = 0;
  std::uint16_t LenOfBody = 0;
  std::string Value;

  // The framing rule: big-endian 16-bit length at offset 7, frames of at
  // most 65544 bytes, header kept. Any thread.
  vorl::LengthField GetLengthField() const override;

  // Decodes the request's frame, logs it (never a secret body), sets the
  // message's length, id and data to the decoded values and proceeds.
  // The connection's reader thread.
  void Intercept(vorl::IChain& chain) override;

  // Decodes one whole frame (at least the header; a short body is taken
  // as far as it goes). Any thread.
  static OmcDecoder decode(std::string_view frame);

 private:
  std::set<std::uint32_t> secretTypes_;  // set at construction, read only afterwards
};

// A new, empty decoder to install on a server; it never logs the bodies of
// the message types in secretTypes. Any thread.
std::shared_ptr<OmcDecoder> NewOmcDecoder(std::set<std::uint32_t> secretTypes = {});

}  // namespace decoder
