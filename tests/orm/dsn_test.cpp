/*
 * Checks the DSN parser and the password-stripping helper against tables of accepted and malformed
 * connection strings. Each accepted string is compared field by field with the expected user,
 * password, network, address, database, parseTime flag, zone and charset, including the defaults
 * filled in for omitted parts. Each malformed string must fail with a fixed error text. Neither
 * that text nor the logged form of the string may hold any part of the password.
 */
#include "orm/dsn.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseDSN, AcceptedForms) {
  // A null zone skips the zone check; it is used for loc=Local, whose name depends on the machine.
  const struct {
    const char* dsn;
    const char* user;
    const char* password;
    const char* net;
    const char* addr;
    const char* dbname;
    bool parse_time;
    const char* zone;
    const char* charset;
  } cases[] = {
      {"root:pw@tcp(127.0.0.1:33066)/omc_db?charset=utf8mb4&parseTime=True&loc=Local", "root", "pw", "tcp",
       "127.0.0.1:33066", "omc_db", true, nullptr, "utf8mb4"},
      {"/", "", "", "tcp", "127.0.0.1:3306", "", false, "UTC", "utf8mb4"},
      {"u@/db", "u", "", "tcp", "127.0.0.1:3306", "db", false, "UTC", "utf8mb4"},
      {"u:@tcp(db.example)/x", "u", "", "tcp", "db.example:3306", "x", false, "UTC", "utf8mb4"},
      {"u:p:q@tcp(h:1)/d", "u", "p:q", "tcp", "h:1", "d", false, "UTC", "utf8mb4"},
      {"u:p@ss@tcp(h:1)/d", "u", "p@ss", "tcp", "h:1", "d", false, "UTC", "utf8mb4"},
      {"u:p/w@tcp(h:1)/d?parseTime=1", "u", "p/w", "tcp", "h:1", "d", true, "UTC", "utf8mb4"},
      {"tcp(h:2)/d?parseTime=true&loc=Asia%2FShanghai", "", "", "tcp", "h:2", "d", true, "Asia/Shanghai",
       "utf8mb4"},
      {"tcp/d?loc=UTC&parseTime=false", "", "", "tcp", "127.0.0.1:3306", "d", false, "UTC", "utf8mb4"},
      {"unix(/run/my.sock)/d?charset=latin1,utf8", "", "", "unix", "/run/my.sock", "d", false, "UTC", "latin1"},
      {"u@tcp([::1]:7)/d?timeout=5s&collation=utf8mb4_bin", "u", "", "tcp", "[::1]:7", "d", false, "UTC",
       "utf8mb4"},
  };
  for (const auto& c : cases) {
    auto r = orm::ParseDSN(c.dsn);
    // ASSERT returns from the test, so no field of a failed result is read; the failing string and
    // error text are printed.
    ASSERT_TRUE(r.ok()) << c.dsn << ": " << r.error().Text();
    EXPECT_EQ(r->user, c.user) << c.dsn;
    EXPECT_EQ(r->password, c.password) << c.dsn;
    EXPECT_EQ(r->net, c.net) << c.dsn;
    EXPECT_EQ(r->addr, c.addr) << c.dsn;
    EXPECT_EQ(r->dbname, c.dbname) << c.dsn;
    EXPECT_EQ(r->parse_time, c.parse_time) << c.dsn;
    if (c.zone != nullptr) {
      EXPECT_EQ(r->loc.Name(), c.zone) << c.dsn;
    }
    EXPECT_EQ(r->charset, c.charset) << c.dsn;
  }
}

// Host drops the brackets of an IPv6 address. Port is read as an unsigned number.
TEST(ParseDSN, HostAndPort) {
  auto r = orm::ParseDSN("tcp(10.1.2.3:33066)/d");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Host(), "10.1.2.3");
  EXPECT_EQ(r->Port(), 33066u);
  auto v6 = orm::ParseDSN("tcp([::1]:7)/d");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->Host(), "::1");
  EXPECT_EQ(v6->Port(), 7u);
  // Durations are held in seconds: "1m" gives 60, and "1500ms" gives 2, so the half second is not
  // dropped.
  auto t = orm::ParseDSN("/d?timeout=1500ms&readTimeout=1m");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->timeout.count(), 2);
  EXPECT_EQ(t->read_timeout.count(), 60);
  // TLS is Off by default, "true" gives Verify and "skip-verify" gives NoVerify; any other value
  // fails (see "tls=custom" below).
  EXPECT_EQ(orm::ParseDSN("/d")->tls, orm::DsnConfig::Tls::Off);
  EXPECT_EQ(orm::ParseDSN("/d?tls=true")->tls, orm::DsnConfig::Tls::Verify);
  EXPECT_EQ(orm::ParseDSN("/d?tls=skip-verify")->tls, orm::DsnConfig::Tls::NoVerify);
}

// loc=Local yields the machine's zone object itself rather than a named zone, which is why the
// first table skips its name.
TEST(ParseDSN, LocalZoneFollowsTheMachine) {
  auto r = orm::ParseDSN("/d?loc=Local");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->loc, orm::Zone::Local());
}

// Every error starts with "invalid DSN:" and names only the part at fault. A port above 65535 and
// a non-numeric port both fail. parseTime accepts True, true, 1 and false, but rejects "yes".
TEST(ParseDSN, MalformedStringsFailWithoutShowingThePassword) {
  const struct {
    const char* dsn;
    const char* error;
  } cases[] = {
      {"root:secret@tcp(127.0.0.1:3306)", "invalid DSN: missing the slash separating the database name"},
      {"root:secret@tcp(127.0.0.1:3306/db", "invalid DSN: network address not terminated (missing closing brace)"},
      {"root:secret@udp(h:1)/db", "invalid DSN: unknown network (tcp or unix expected)"},
      {"root:secret@tcp(h:99999)/db", "invalid DSN: invalid port"},
      {"root:secret@tcp(h:x)/db", "invalid DSN: invalid port"},
      {"root:secret@/db?parseTime=yes", "invalid DSN: parseTime: invalid bool value"},
      {"root:secret@/db?loc=Mars%2FOlympus", "invalid DSN: unknown time zone in loc"},
      {"root:secret@/db?loc=%zz", "invalid DSN: loc: invalid URL escape"},
      {"root:secret@/db?parseTime", "invalid DSN: a parameter has no value"},
      {"root:secret@/db?sql_mode=x", "invalid DSN: unknown parameter"},
      {"root:secret@/db?timeout=soon", "invalid DSN: timeout: invalid duration"},
      {"root:secret@/db?tls=custom", "invalid DSN: invalid value for tls"},
  };
  for (const auto& c : cases) {
    auto r = orm::ParseDSN(c.dsn);
    ASSERT_FALSE(r.ok()) << c.dsn;
    EXPECT_EQ(r.error().Text(), c.error) << c.dsn;
    // Searching for the password itself shows that no part of the input is echoed into the
    // message.
    EXPECT_EQ(r.error().Text().find("secret"), std::string::npos);
  }
}

// Only ":password" is cut and the rest is kept verbatim. Any string that does not parse becomes a
// fixed placeholder, because where its password lies is then unknown. An unescaped '/' in a
// parameter value counts as malformed here.
TEST(DsnWithoutPassword, RemovesOnlyThePassword) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"root:pw@tcp(127.0.0.1:33066)/omc_db?charset=utf8mb4&parseTime=True&loc=Local",
       "root@tcp(127.0.0.1:33066)/omc_db?charset=utf8mb4&parseTime=True&loc=Local"},
      {"root@tcp(h:1)/d", "root@tcp(h:1)/d"},
      {"tcp(h:1)/d", "tcp(h:1)/d"},
      {"u:p@ss:w/rd@tcp(h:1)/d", "u@tcp(h:1)/d"},
      {"u:secret@tcp(h:1)", "<malformed connection string>"},  // malformed: none of it
      {"u:secret@tcp(h:1)/d?loc=Asia/Shanghai", "<malformed connection string>"},  // unescaped "/"
      {"", "<malformed connection string>"},
  };
  for (const auto& c : cases) EXPECT_EQ(orm::DsnWithoutPassword(c.in), c.out) << c.in;
}

// A typo anywhere may move the password into another part of the string:
// no error text and no logged form of a string that does not parse may
// hold any of it.
TEST(ParseDSN, TyposNeverShowThePassword) {
  // The checks search for "quux", a tail of this password, so even a partial echo fails.
  const std::string pw = "Pz9quux";
  const std::string cases[] = {
      "root:" + pw + ";tcp(127.0.0.1:33066)/omc_db?parseTime=true",
      "root:" + pw + "tcp(127.0.0.1:33066)/omc_db",
      "root:" + pw,
      "root:" + pw + "@tcp(127.0.0.1:" + pw + ")/omc_db",
      "root@tcp(127.0.0.1:33066)/omc_db?" + pw + "=1",
      "root@tcp(127.0.0.1:33066)/omc_db?parseTime=" + pw,
      "root@tcp(127.0.0.1:33066)/omc_db?loc=" + pw,
      "root@tcp(127.0.0.1:33066)/omc_db?tls=" + pw,
      "root@tcp(127.0.0.1:33066)/omc_db?timeout=" + pw,
      "root@tcp(127.0.0.1:33066)/omc_db?" + pw,
      "root:" + pw + "@" + pw + "(h:1)/d",
      "root:a/" + pw,
  };
  // Each string must fail to parse, its error must not contain the password's tail, and its logged
  // form must be the placeholder.
  for (const auto& dsn : cases) {
    auto r = orm::ParseDSN(dsn);
    ASSERT_FALSE(r.ok()) << dsn;
    EXPECT_EQ(r.error().Text().find("quux"), std::string::npos) << r.error().Text();
    EXPECT_EQ(orm::DsnWithoutPassword(dsn), "<malformed connection string>") << dsn;
  }
}

}  // namespace
