/*
 * Tests the UUID helpers, with IsCanonicalV4 as the shared checker. FormatUUIDv4 turns 16 bytes
 * into hyphenated lowercase text with the version and variant bits forced. NewUUIDv4 returns fresh
 * values of that form. NewUser builds a user with a new UID and default login state.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>

#include "support/fake_conn.h"
#include "core/user.h"

namespace {

// Accepts only 36 lowercase hex characters with hyphens at 8, 13, 18 and 23, a '4' at 14 and a
// variant digit from 8 to b at 19.
bool IsCanonicalV4(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  const char variant = s[19];
  return s[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

TEST(UUID, FormatSetsVersionAndVariant) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  // The high nibble of byte 6 is replaced by 4 and the top two bits of byte 8 become 10. So 0xFF
  // turns into 0x4F and 0xBF, and zeros into 0x40 and 0x80.
  EXPECT_EQ(core::FormatUUIDv4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(core::FormatUUIDv4(zeros), "00000000-0000-4000-8000-000000000000");
  const std::array<std::uint8_t, 16> seq = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                            0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  // Traced: byte 6, 0xcd, becomes 0x4d, and byte 8, 0x01, becomes 0x81.
  EXPECT_EQ(core::FormatUUIDv4(seq), "01234567-89ab-4def-8123-456789abcdef");
}

TEST(UUID, FreshValuesAreCanonicalAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto u = core::NewUUIDv4();
    ASSERT_TRUE(u.ok());
    EXPECT_TRUE(IsCanonicalV4(*u)) << *u;
    seen.insert(*u);
  }
  // A set size equal to the loop count means no duplicate among the 1000 draws.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(NewUser, StartsConnectedNotLoggedIn) {
  auto conn = std::make_shared<testsupport::FakeConn>();
  auto u = core::NewUser(conn, "10.1.2.3:4567");
  ASSERT_TRUE(u.ok());
  const core::User& user = **u;
  EXPECT_TRUE(IsCanonicalV4(user.UID));
  EXPECT_EQ(user.Conn, conn);
  // The remote address is kept as given, port included.
  EXPECT_EQ(user.RemoteIp, "10.1.2.3:4567");
  EXPECT_FALSE(user.LoginState);
  EXPECT_EQ(user.LoginCount, 0);
  EXPECT_EQ(user.AlarmType, "");
  EXPECT_EQ(user.UserName, "");
}

}  // namespace
