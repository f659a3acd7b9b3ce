/*
 * Tests DataPack, which frames an outgoing message as a 9-byte header plus body and reads such
 * frames back. PackAt takes the time stamp as an argument so headers can be compared byte for
 * byte. Pack uses the current time in seconds and logs a "my pack" line. Unpack must reject input
 * shorter than the header or than the length the header declares.
 */
#include "dpack/datapack.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/log_capture.h"

namespace {

vorl::Message Msg(std::uint32_t id, std::string body) {
  return vorl::Message{id, static_cast<std::uint32_t>(body.size()), std::move(body)};
}

TEST(DataPack, FramesAsTheWireWants) {
  struct Case {
    const char* name;
    std::uint32_t id;
    std::string body;
    std::string header;  // expected 9 bytes with time stamp 0x01020304
  };
  // Header layout: 0xFFFF start sign, the type, time stamp 01 02 03 04, then the body length
  // big-endian. A 20-byte body gives 00 14.
  const std::vector<Case> cases = {
      {"empty body", 8, "", std::string("\xff\xff\x08\x01\x02\x03\x04\x00\x00", 9)},
      {"ack example", 9, "ackHeartBeat;reqId=7", std::string("\xff\xff\x09\x01\x02\x03\x04\x00\x14", 9)},
      {"type keeps low 8 bits", 0x1FF, "a", std::string("\xff\xff\xff\x01\x02\x03\x04\x00\x01", 9)},
      {"largest body", 0, std::string(65535, 'b'), std::string("\xff\xff\x00\x01\x02\x03\x04\xff\xff", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> f = dpack::DataPack::PackAt(Msg(c.id, c.body), 0x01020304);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->size(), 9 + c.body.size());
    EXPECT_EQ(f->substr(0, 9), c.header);
    EXPECT_EQ(f->substr(9), c.body);
  }
}

TEST(DataPack, AckExampleIs29BytesWithNowAsTimeStamp) {
  testsupport::LogCapture log;
  const auto before = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  base::Result<std::string> f = dpack::DataPack().Pack(Msg(9, "ackHeartBeat;reqId=7"));
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->size(), 29u);
  EXPECT_EQ(static_cast<unsigned char>((*f)[7]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>((*f)[8]), 0x14);
  std::uint32_t ts = 0;
  for (int i = 3; i < 7; ++i) ts = (ts << 8) | static_cast<unsigned char>((*f)[static_cast<std::size_t>(i)]);
  EXPECT_GE(ts, before);
  // Allows up to five seconds between reading the clock and packing.
  EXPECT_LE(ts, before + 5);
  const std::string list = "97 99 107 72 101 97 114 116 66 101 97 116 59 114 101 113 73 100 61 55";
  // 20 is the body length and 9 the id.
  EXPECT_TRUE(log.Contains("my pack: &{20 9 [" + list + "] [" + list + "]}\n"));
}

TEST(DataPack, EmptyBodyLogLine) {
  testsupport::LogCapture log;
  ASSERT_TRUE(dpack::DataPack().Pack(Msg(2, "")).ok());
  EXPECT_TRUE(log.Contains("my pack: &{0 2 [] []}\n"));
}

TEST(DataPack, BodyOverLimitIsAnErrorNotATruncatedLength) {
  // 65536 does not fit in two bytes, so packing fails instead of writing length 0.
  base::Result<std::string> f = dpack::DataPack().Pack(Msg(0, std::string(65536, 'x')));
  ASSERT_FALSE(f.ok());
  EXPECT_FALSE(f.error().Text().empty());
}

TEST(DataPack, UnpackReadsBackAPackedFrame) {
  const dpack::DataPack p;
  EXPECT_EQ(p.GetHeadLen(), 9u);
  base::Result<std::string> f = dpack::DataPack::PackAt(Msg(5, "reqSyncAlarmFile;reqId=1"), 42);
  ASSERT_TRUE(f.ok());
  base::Result<vorl::Message> m = p.Unpack(*f);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->id, 5u);
  EXPECT_EQ(m->dataLen, 24u);
  EXPECT_EQ(m->data, "reqSyncAlarmFile;reqId=1");
  // 8 bytes fall short of the header, and 20 bytes fall short of 9 + 24 = 33.
  EXPECT_FALSE(p.Unpack(f->substr(0, 8)).ok());
  EXPECT_FALSE(p.Unpack(f->substr(0, 20)).ok());
}

}  // namespace
