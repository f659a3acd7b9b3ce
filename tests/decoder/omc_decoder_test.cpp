/*
 * Tests the OMC frame decoder. Frame builds a big-endian 2-byte start sign, 1-byte type, 4-byte
 * time stamp and 2-byte body length, followed by the body. Intercept runs through RecordingChain,
 * whose request starts with the whole frame as data. Afterwards the message must hold the type as
 * id and only the body as data, the chain must have proceeded once, and the log must show the raw
 * frame in hex and the decoded fields, with type 1 kept secret. Other tests read fields through
 * decode and check the length-field rule given to the framer.
 */
#include "decoder/omc_decoder.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "vorl/request.h"

namespace {

std::string Frame(std::uint16_t sign, std::uint8_t type, std::uint32_t ts, const std::string& body) {
  std::string f;
  f.push_back(static_cast<char>(sign >> 8));
  f.push_back(static_cast<char>(sign & 0xff));
  f.push_back(static_cast<char>(type));
  // Shifts of 24, 16, 8 and 0 emit the time stamp high byte first.
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<char>((ts >> s) & 0xff));
  f.push_back(static_cast<char>((body.size() >> 8) & 0xff));
  f.push_back(static_cast<char>(body.size() & 0xff));
  return f + body;
}

std::string Hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// The next stage of the chain: records that the request came through.
class RecordingChain final : public vorl::IChain {
 public:
  explicit RecordingChain(std::string frame)
      : req_(nullptr, vorl::Message{0, static_cast<std::uint32_t>(frame.size()), std::move(frame)}) {}
  vorl::IRequest& Request() override { return req_; }
  void Proceed(vorl::IRequest&) override { ++proceeded; }
  vorl::Request req_;
  int proceeded = 0;
};

struct Case {
  const char* name;
  std::uint16_t sign;
  std::uint8_t type;
  std::uint32_t ts;
  std::string body;
  std::string decodeLine;  // expected "omc-decode  " value; empty: not checked
};

TEST(OmcDecoder, InterceptDecodesLogsAndProceeds) {
  const std::string login = "reqLoginAlarm;user=yiy;key=s3cretPw;type=msg";
  const std::vector<Case> cases = {
      {"heartbeat", 0xFFFF, 8, 1, "abc", "&{65535 8 1 3 [97 98 99]}"},
      {"empty body", 0xFFFF, 9, 0, "", "&{65535 9 0 0 []}"},
      {"start sign 0", 0x0000, 13, 0xDEADBEEF, "x", "&{0 13 3735928559 1 [120]}"},
      {"login hidden", 0xFFFF, 1, 7, login, "&{65535 1 7 " + std::to_string(login.size()) + " []}"},
      {"largest body", 0xFFFF, 3, 2, std::string(65535, 'z'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = Frame(c.sign, c.type, c.ts, c.body);
    RecordingChain chain(frame);
    testsupport::LogCapture log;
    decoder::NewOmcDecoder({1})->Intercept(chain);  // type 1 configured as secret, as the agent does

    EXPECT_EQ(chain.proceeded, 1);
    vorl::Message& m = chain.req_.GetMessage();
    EXPECT_EQ(m.id, c.type);
    EXPECT_EQ(m.dataLen, c.body.size());
    EXPECT_EQ(m.data, c.body);

    // For the secret type, only the 9 header bytes are logged in hex.
    const std::string shown = c.type == 1 ? Hex(frame.substr(0, 9)) : Hex(frame);
    EXPECT_TRUE(log.Contains("omc-RawData size:" + std::to_string(frame.size()) + " data:" + shown + "\n"));
    if (!c.decodeLine.empty()) {
      EXPECT_TRUE(log.Contains("omc-decode  " + c.decodeLine + "\n"));
    }
    if (c.type == 1) {
      EXPECT_FALSE(log.Contains("s3cretPw"));
      EXPECT_FALSE(log.Contains(Hex("s3cretPw")));
      EXPECT_FALSE(log.Contains("115 51 99"));  // "s3c" as decimals
    }
  }
}

TEST(OmcDecoder, DecodeReadsBigEndianFields) {
  const std::string frame = Frame(0x1234, 0xFE, 0x01020304, std::string(300, 'q'));
  const decoder::OmcDecoder d = decoder::OmcDecoder::decode(frame);
  EXPECT_EQ(d.StartSign, 0x1234);
  EXPECT_EQ(d.MsgType, 0xFE);
  EXPECT_EQ(d.TimeStamp, 0x01020304u);
  EXPECT_EQ(d.LenOfBody, 300);
  EXPECT_EQ(d.Value, std::string(300, 'q'));
}

TEST(OmcDecoder, LengthFieldRule) {
  const vorl::LengthField lf = decoder::OmcDecoder().GetLengthField();
  EXPECT_TRUE(lf.bigEndian);
  // 65544 is the 9-byte header plus a 65535-byte body. With the length at offset 7, two bytes long
  // and no adjustment, a frame spans 9 + length bytes, e.g. 9 + 300 = 309. Nothing is stripped, so
  // decode still sees the header.
  EXPECT_EQ(lf.maxFrameLength, 65544u);
  EXPECT_EQ(lf.lengthFieldOffset, 7u);
  EXPECT_EQ(lf.lengthFieldLength, 2u);
  EXPECT_EQ(lf.lengthAdjustment, 0);
  EXPECT_EQ(lf.initialBytesToStrip, 0u);
  EXPECT_EQ(decoder::OmcMsgHeaderSize, 9);
}

}  // namespace
