/*
 * Checks lib::Compare against bcrypt hashes made by libxcrypt's crypt_r with a fixed 22-character
 * salt: accepted version letters, cost range, changed salt or hash, NUL bytes and the 72-byte
 * limit. Failing cases also check that the error text never contains the password.
 */
#include "lib/password.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr char kSalt[] = "ABCDEFGHIJKLMNOPQRSTUu";
constexpr char kPassword[] = "s3cr=t;Pa55";

// Hashes with libxcrypt for the given prefix ("$2a$04$" ...) and our salt.
std::string Hash(const std::string& prefix, const std::string& password) {
  // crypt_r keeps its working state in this heap object instead of in shared static storage.
  auto data = std::make_unique<crypt_data>();
  const std::string setting = prefix + kSalt;
  const char* out = crypt_r(password.c_str(), setting.c_str(), data.get());
  EXPECT_NE(out, nullptr);
  // A result that does not begin with '$' is a failure marker, not a hash.
  EXPECT_EQ(out[0], '$') << out;
  return out;
}

void ExpectNoPassword(const base::Status& err, const std::string& password) {
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Text().find(password), std::string::npos) << err.error().Text();
}

TEST(PasswordCompare, MatchesEveryVersionLetter) {
  const std::string b = Hash("$2b$04$", kPassword);
  std::string plain = b;
  // Replacing the 4 characters "$2b$" with the 3 of "$2$" also shifts the rest of the hash left by
  // one.
  plain.replace(0, 4, "$2$");  // the letter does not change the computation
  std::string x = b;
  // Index 2 is the version letter, giving "$2x$".
  x[2] = 'x';
  const std::string hashes[] = {Hash("$2a$04$", kPassword), b, Hash("$2y$04$", kPassword), plain, x};
  for (const auto& h : hashes) {
    EXPECT_TRUE(lib::Compare(h, kPassword).ok()) << h;
    const auto wrong = lib::Compare(h, "s3cr=t;Pa56");
    ASSERT_FALSE(wrong.ok()) << h;
    EXPECT_EQ(wrong.error().Text(), "hashedPassword is not the hash of the given password");
    ExpectNoPassword(lib::Compare(h, ""), kPassword);
  }
}

TEST(PasswordCompare, HigherCostAndEightBitPassword) {
  const std::string pw = "\xe5\xaf\x86\xe7\xa0\x81-p\xc3\xa4ss";
  const std::string h = Hash("$2b$05$", pw);
  EXPECT_TRUE(lib::Compare(h, pw).ok());
  EXPECT_FALSE(lib::Compare(h, pw.substr(0, pw.size() - 1)).ok());
}

// The salt's last character carries 2 unused bits: a stored hash whose
// character differs only there still matches.
TEST(PasswordCompare, UnusedSaltBitsDoNotMatter) {
  std::string h = Hash("$2b$04$", kPassword);
  // Index 28 is the salt's last character: the 7 characters of "$2b$04$" plus 22 salt characters
  // end there.
  ASSERT_EQ(h[28], 'u');
  h[28] = 'v';
  EXPECT_TRUE(lib::Compare(h, kPassword).ok());
}

TEST(PasswordCompare, RefusesNulInPassword) {
  // crypt_r would only see "abc"; such a password must not match abc's hash.
  const std::string h = Hash("$2b$04$", "abc");
  EXPECT_TRUE(lib::Compare(h, "abc").ok());
  ExpectNoPassword(lib::Compare(h, std::string("abc\0def", 7)), "def");
}

TEST(PasswordCompare, SaltOrHashChanged) {
  const std::string h = Hash("$2b$04$", kPassword);
  std::string otherSalt = h;
  // Index 8 is the second salt character; switching between B and C always changes it.
  otherSalt[8] = otherSalt[8] == 'B' ? 'C' : 'B';
  std::string otherHash = h;
  otherHash.back() = otherHash.back() == 'a' ? 'b' : 'a';
  std::string otherCost = h;
  // Index 5 is the cost's second digit, turning 04 into 05 while the hash stays that of cost 04.
  otherCost[5] = '5';
  for (const auto& bad : {otherSalt, otherHash, otherCost, h + "x"}) {
    const auto err = lib::Compare(bad, kPassword);
    ASSERT_FALSE(err.ok()) << bad;
    EXPECT_EQ(err.error().Text(), "hashedPassword is not the hash of the given password") << bad;
  }
}

TEST(PasswordCompare, MalformedHashes) {
  const std::string good = Hash("$2b$04$", kPassword);
  auto with = [&good](std::size_t pos, std::size_t len, const std::string& s) {
    std::string h = good;
    h.replace(pos, len, s);
    return h;
  };
  struct Case {
    std::string hash;
    std::string why;
  };
  // Each hash is the good one with one field damaged, by position: 0 the '$', 1 the major digit, 2
  // the letter, 3 a '$', 4 and 5 the cost, 6 a '$', 7 to 28 the salt.
  const Case cases[] = {
      {"", "too short"},
      {good.substr(0, 58), "too short"},
      {"x" + good.substr(1), "does not begin with $"},
      {with(1, 1, "3"), "is above 2"},
      {with(1, 1, "a"), "is above 2"},
      {with(1, 1, "1"), "no bcrypt version"},
      {with(3, 1, "1"), "malformed bcrypt version"},
      {with(3, 2, "bb"), "malformed bcrypt version"},
      {with(4, 2, "03"), "outside 4..31"},
      {with(4, 2, "32"), "outside 4..31"},
      {with(4, 2, "00"), "outside 4..31"},
      {with(4, 2, "1x"), "malformed bcrypt cost"},
      {with(4, 2, "4$"), "malformed bcrypt cost"},
      {with(6, 1, "x"), "malformed bcrypt cost"},
      {with(7, 1, "!"), "salt"},
      {with(28, 1, "-"), "salt"},
      {with(7, 1, "$"), "salt"},
  };
  for (const auto& c : cases) {
    const auto err = lib::Compare(c.hash, kPassword);
    ASSERT_FALSE(err.ok()) << c.hash;
    EXPECT_NE(err.error().Text().find(c.why), std::string::npos) << c.hash << " -> " << err.error().Text();
    EXPECT_EQ(err.error().Text().find(kPassword), std::string::npos);
  }
}

TEST(PasswordCompare, OnlyTheFirst72BytesCount) {
  const std::string head(72, 'q');
  const std::string h = Hash("$2b$04$", head);
  // Whatever follows the first 72 bytes, however long, is ignored.
  for (std::size_t extra : {0u, 1u, 439u, 440u, 528u, 10000u}) {
    EXPECT_TRUE(lib::Compare(h, head + std::string(extra, 'w')).ok()) << extra;
  }
  // Here the 72nd byte differs, so the trailing bytes cannot make it match.
  const auto err = lib::Compare(h, std::string(71, 'q') + "r" + std::string(528, 'q'));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Text(), "hashedPassword is not the hash of the given password");
}

}  // namespace
