/*
 * Tests vorl::FrameCutter, which splits a byte stream into frames by a length-field rule taken
 * from decoder::OmcDecoder. Bytes go in through PrepareRead and CommitRead, and Next is then
 * called until it yields nothing. The cases cover frames merged into one read or split across
 * several, partial headers, a length that disagrees with the bytes sent, the largest frame, a
 * lowered maximum and a rule with no length field.
 */
#include "vorl/frame_cutter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoder/omc_decoder.h"

namespace {

// The header is 9 bytes: two 0xff bytes, the type, four zero bytes and a big-endian 16-bit body
// length. A body is therefore at most 65535 bytes, and a frame at most 65544.
std::string Frame(std::uint8_t type, const std::string& body) {
  std::string f = {'\xff', '\xff', static_cast<char>(type), 0, 0, 0, 0};
  f.push_back(static_cast<char>(body.size() >> 8));
  f.push_back(static_cast<char>(body.size() & 0xff));
  return f + body;
}

// Feeds the bytes in reads of the given sizes; returns the frames cut after
// each read, and checks the buffer bound after every read.
std::vector<std::vector<std::string>> Feed(vorl::FrameCutter& c, const std::string& bytes,
                                           const std::vector<std::size_t>& reads) {
  std::vector<std::vector<std::string>> out;
  std::size_t at = 0;
  for (std::size_t n : reads) {
    std::span<char> room = c.PrepareRead(1024);
    // Reads after the end of the input copy zero bytes but still commit and drain.
    n = std::min({n, bytes.size() - at, room.size()});
    std::memcpy(room.data(), bytes.data() + at, n);
    c.CommitRead(n);
    at += n;
    // At most one incomplete frame (under 65544 bytes) plus one 1024-byte read can be held.
    EXPECT_LE(c.Buffered(), 65544u + 1024u);
    std::vector<std::string> frames;
    while (auto f = c.Next()) frames.emplace_back(*f);
    EXPECT_LT(c.Buffered(), 65544u);  // at most one incomplete frame stays
    out.push_back(frames);
  }
  return out;
}

vorl::LengthField Rule() { return decoder::OmcDecoder().GetLengthField(); }

TEST(FrameCutter, MergedAndSplitFrames) {
  vorl::FrameCutter c(Rule());
  const std::string a = Frame(8, "abc"), b = Frame(9, ""), d = Frame(3, std::string(40, 'd'));
  // a and b in one read; d over three reads, its first bytes with b.
  auto got = Feed(c, a + b + d, {a.size() + b.size() + 4, 20, 1024});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::vector<std::string>{a, b}));
  EXPECT_TRUE(got[1].empty());
  EXPECT_EQ(got[2], (std::vector<std::string>{d}));
  EXPECT_EQ(c.Buffered(), 0u);
}

TEST(FrameCutter, ShortHeaderAndShortBodyWait) {
  vorl::FrameCutter c(Rule());
  auto got = Feed(c, Frame(8, "abc").substr(0, 8), {8});
  EXPECT_TRUE(got[0].empty());
  EXPECT_EQ(c.Buffered(), 8u);
}

// The cutter trusts the announced length. It cuts 109 bytes, taking 50 from the next frame, and 19
// of that frame's 69 bytes stay buffered.
TEST(FrameCutter, HundredAnnouncedFiftySentTakesTheNextFramesBytes) {
  vorl::FrameCutter c(Rule());
  std::string first = Frame(8, std::string(100, 'a')).substr(0, 9 + 50);
  const std::string next = Frame(9, std::string(60, 'n'));
  auto got = Feed(c, first + next, {first.size(), next.size()});
  EXPECT_TRUE(got[0].empty());
  ASSERT_EQ(got[1].size(), 1u);
  EXPECT_EQ(got[1][0], first + next.substr(0, 50));  // cut at the wrong place
  EXPECT_EQ(c.Buffered(), next.size() - 50);         // the misaligned rest waits
}

TEST(FrameCutter, LargestFrameInManyReads) {
  vorl::FrameCutter c(Rule());
  const std::string big = Frame(5, std::string(65535, 'x')) + Frame(8, "z");
  // 66 reads of 1024 give 67584 bytes, which covers the 65554 sent.
  std::vector<std::size_t> reads(66, 1024);
  auto got = Feed(c, big, reads);
  std::vector<std::string> all;
  for (auto& r : got) all.insert(all.end(), r.begin(), r.end());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].size(), 65544u);
  EXPECT_EQ(all[1], Frame(8, "z"));
}

// The announced 209-byte frame exceeds maxFrameLength, so Next throws instead of waiting for more
// bytes.
TEST(FrameCutter, OverlongFrameThrowsUnderASmallerMaximum) {
  vorl::LengthField lf = Rule();
  lf.maxFrameLength = 100;
  vorl::FrameCutter c(lf);
  const std::string f = Frame(8, std::string(200, 'x'));
  std::span<char> room = c.PrepareRead(1024);
  std::memcpy(room.data(), f.data(), f.size());
  c.CommitRead(f.size());
  EXPECT_THROW(c.Next(), std::length_error);
}

// With a default LengthField, each committed read comes out whole as one frame.
TEST(FrameCutter, NoLengthFieldMeansOneReadOneFrame) {
  vorl::FrameCutter c(vorl::LengthField{});
  auto got = Feed(c, "hello world", {5, 6});
  EXPECT_EQ(got[0], (std::vector<std::string>{"hello"}));
  EXPECT_EQ(got[1], (std::vector<std::string>{" world"}));
}

}  // namespace
