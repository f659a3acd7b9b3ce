#include "orm/conn.h"

#ifdef _WIN32
#include <winsock2.h>  // before mysql.h, which uses SOCKET
#endif

#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>
#include <mysqld_error.h>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <fmt/chrono.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/local_time.h"

namespace orm {
namespace {

void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Errors after which the connection cannot carry another statement.
bool ConnectionLost(unsigned err) {
  switch (err) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_COMMANDS_OUT_OF_SYNC:
    case CR_CONN_HOST_ERROR:
    case CR_CONNECTION_ERROR:
    case CR_SERVER_LOST_EXTENDED:
    case ER_SERVER_SHUTDOWN:
    case ER_CONNECTION_KILLED:
    case 4031:  // disconnected by the server for inactivity
      return true;
    default:
      return false;
  }
}

// Refusals of the server as a whole rather than of the statement's values:
// "not now" (locks, read-only mode, a full disk) or "not this account" (a
// missing grant). The statement was rolled back and the same statement may
// succeed once the server's state changes; a bad value or a constraint is
// refused for good and is not in this list.
bool Declined(unsigned err) {
  switch (err) {
    case ER_LOCK_WAIT_TIMEOUT:          // 1205
    case ER_LOCK_DEADLOCK:              // 1213
    case ER_OPTION_PREVENTS_STATEMENT:  // 1290, read_only
    case ER_TABLEACCESS_DENIED_ERROR:   // 1142, no INSERT grant
    case ER_DBACCESS_DENIED_ERROR:      // 1044
    case ER_OPEN_AS_READONLY:           // 1036, table read only
    case ER_RECORD_FILE_FULL:           // 1114, table full
    case ER_DISK_FULL:                  // 1021
    case ER_QUERY_INTERRUPTED:          // 1317, statement killed from outside
    case 1792:                          // read-only transaction
    case 1969:                          // max_statement_time exceeded
      return true;
    default:
      return false;
  }
}

std::string ErrorText(unsigned err, const char* sqlstate, const char* msg) {
  if (sqlstate != nullptr && *sqlstate != '\0') return fmt::format("Error {} ({}): {}", err, sqlstate, msg);
  return fmt::format("Error {}: {}", err, msg);
}

// Sent as wall-clock text in the connection's zone; the zero time as the
// zero date.
std::string TimeArg(const Time& t, const Zone& loc) {
  if (t.IsZero()) return "0000-00-00";
  const Time local = t.In(loc);
  std::string s = local.Format();
  const int micro = local.ToCivil().micro;
  if (micro != 0) {
    std::string frac = fmt::format("{:06d}", micro);
    while (frac.back() == '0') frac.pop_back();
    s += '.' + frac;
  }
  return s;
}

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

struct ResCloser {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using ResPtr = std::unique_ptr<MYSQL_RES, ResCloser>;

// Parameter buffers; they must outlive mysql_stmt_execute.
struct Params {
  std::vector<MYSQL_BIND> binds;
  std::vector<int64_t> ints;
  std::vector<std::string> texts;
  std::vector<unsigned long> lengths;
};

void BindParams(const std::vector<Value>& args, const Zone& loc, Params& p) {
  const size_t n = args.size();
  p.binds.assign(n, MYSQL_BIND{});
  p.ints.assign(n, 0);
  p.texts.assign(n, std::string());
  p.lengths.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    MYSQL_BIND& b = p.binds[i];
    const Value& v = args[i];
    if (const auto* iv = std::get_if<int64_t>(&v)) {
      p.ints[i] = *iv;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &p.ints[i];
      continue;
    }
    if (const auto* sv = std::get_if<std::string>(&v)) {
      p.texts[i] = *sv;
    } else if (const auto* tv = std::get_if<Time>(&v)) {
      p.texts[i] = TimeArg(*tv, loc);
    } else {
      b.buffer_type = MYSQL_TYPE_NULL;
      continue;
    }
    p.lengths[i] = p.texts[i].size();
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = p.texts[i].data();
    b.buffer_length = p.lengths[i];
    b.length = &p.lengths[i];
  }
}

enum class ColKind { Int, Double, Time, Text };

ColKind KindOf(const MYSQL_FIELD& f, bool parse_time) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return ColKind::Int;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return ColKind::Double;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_NEWDATE:
      return parse_time ? ColKind::Time : ColKind::Text;
    default:
      return ColKind::Text;
  }
}

// Result buffers of one row.
struct Columns {
  std::vector<MYSQL_BIND> binds;
  std::vector<ColKind> kinds;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<MYSQL_TIME> times;
  std::vector<std::string> texts;
  std::vector<unsigned long> lengths;
  std::unique_ptr<my_bool[]> nulls;
  std::unique_ptr<my_bool[]> errors;
};

#ifdef _WIN32
using SockLen = int;
#else
using SockLen = socklen_t;
#endif

// Local and peer address of a connected TCP socket are the same: a
// simultaneous open with itself, which Linux allows when the port picked
// for the client equals the target port and nothing listens there.
bool ConnectedToItself(my_socket fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  SockLen local_len = sizeof local;
  SockLen peer_len = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || local.ss_family != peer.ss_family) {
    return false;
  }
  if (local.ss_family == AF_INET) {
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    return l.sin_port == p.sin_port && std::memcmp(&l.sin_addr, &p.sin_addr, sizeof l.sin_addr) == 0;
  }
  if (local.ss_family == AF_INET6) {
    const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
    return l.sin6_port == p.sin6_port && std::memcmp(&l.sin6_addr, &p.sin6_addr, sizeof l.sin6_addr) == 0;
  }
  return false;
}

// What the dialling thread learns while mysql_real_connect runs.
struct DialWatch {
  bool looked = false;  // the fresh socket has been looked at
  bool self = false;    // it was connected to itself
};
thread_local DialWatch* t_dial = nullptr;

// The client library's wait for a socket (MARIADB_OPT_IO_WAIT): the same
// readiness wait it would make itself, except that the first wait to read
// during a dial, the wait for the greeting, first makes sure the TCP
// connection does not lead back to itself. Such a connection is reset (no
// lingering state on the port) and the wait fails, which fails the dial.
// Returns as poll does: > 0 ready, 0 timed out, < 0 failed.
int WaitIo(my_socket fd, my_bool is_read, int timeout_ms) {
  if (is_read && t_dial != nullptr && !t_dial->looked) {
    t_dial->looked = true;
    if (ConnectedToItself(fd)) {
      t_dial->self = true;
      linger reset{};
      reset.l_onoff = 1;
      reset.l_linger = 0;
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
      return -1;
    }
  }
#ifdef _WIN32
  // select, as in PeerClosed (WSAPoll needs a newer Windows target); a
  // refused connect shows only among the exceptions there.
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(fd, &ready);
  FD_SET(fd, &failed);
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return ::select(0, is_read ? &ready : nullptr, is_read ? nullptr : &ready, &failed,
                  timeout_ms < 0 ? nullptr : &limit);
#else
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{fd, static_cast<short>(is_read ? POLLIN : POLLOUT), 0};
    const int rc = ::poll(&p, 1, timeout_ms);
    if (rc >= 0 || errno != EINTR) return rc;
    if (timeout_ms >= 0) {  // a signal cut the wait short: wait out the rest
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
  }
#endif
}

// The note that the client library writes about connection trouble.
void NoteSelfConnect(const DsnConfig& cfg) {
  const std::tm tm = base::LocalTime(std::time(nullptr));
  const std::string line =
      fmt::format("[mysql] {:%Y/%m/%d %H:%M:%S} connection to {} came back to itself; closed\n", tm, cfg.addr);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

Timeouts EffectiveTimeouts(const DsnConfig& cfg) {
  auto pick = [](std::chrono::seconds named, std::chrono::seconds fallback) {
    return named.count() > 0 ? named : fallback;
  };
  return Timeouts{pick(cfg.timeout, kDefaultConnectTimeout), pick(cfg.read_timeout, kDefaultReadTimeout),
                  pick(cfg.write_timeout, kDefaultWriteTimeout)};
}

base::Result<std::unique_ptr<Conn>> Conn::Dial(const DsnConfig& cfg) {
  LibraryInit();
  MYSQL* my = mysql_init(nullptr);
  if (my == nullptr) return base::Error(base::ErrorKind::kDatabase, "Error 2008 (HY000): out of memory");
  unsigned proto = cfg.net == "unix" ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(my, MYSQL_OPT_PROTOCOL, &proto);
  mysql_optionsv(my, MYSQL_SET_CHARSET_NAME, cfg.charset.c_str());
  const Timeouts limits = EffectiveTimeouts(cfg);
  unsigned connect_s = static_cast<unsigned>(limits.connect.count());
  unsigned read_s = static_cast<unsigned>(limits.read.count());
  unsigned write_s = static_cast<unsigned>(limits.write.count());
  mysql_optionsv(my, MYSQL_OPT_CONNECT_TIMEOUT, &connect_s);
  mysql_optionsv(my, MYSQL_OPT_READ_TIMEOUT, &read_s);
  mysql_optionsv(my, MYSQL_OPT_WRITE_TIMEOUT, &write_s);
  mysql_optionsv(my, MARIADB_OPT_IO_WAIT, reinterpret_cast<void*>(&WaitIo));
  if (cfg.tls != DsnConfig::Tls::Off) {
    my_bool on = 1;
    my_bool verify = cfg.tls == DsnConfig::Tls::Verify ? 1 : 0;
    mysql_optionsv(my, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(my, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  const bool tcp = cfg.net == "tcp";
  const std::string host = tcp ? cfg.Host() : std::string("localhost");
  const char* db = cfg.dbname.empty() ? nullptr : cfg.dbname.c_str();
  DialWatch watch;
  t_dial = &watch;
  MYSQL* connected = mysql_real_connect(my, host.c_str(), cfg.user.c_str(), cfg.password.c_str(), db,
                                        tcp ? cfg.Port() : 0, tcp ? nullptr : cfg.addr.c_str(), 0);
  t_dial = nullptr;
  if (watch.self) {
    mysql_close(my);
    NoteSelfConnect(cfg);
    return base::Error(base::ErrorKind::kDatabase,
                       fmt::format("Error {} (HY000): Can't connect to server on '{}' (connected to itself)",
                                   CR_CONN_HOST_ERROR, cfg.addr));
  }
  if (connected == nullptr) {
    base::Error err(base::ErrorKind::kDatabase, ErrorText(mysql_errno(my), mysql_sqlstate(my), mysql_error(my)));
    mysql_close(my);
    return err;
  }
  // Inserts rely on autocommit (each one a transaction of its own); a server
  // configured without it gets it switched on for the session.
  if ((my->server_status & SERVER_STATUS_AUTOCOMMIT) == 0 && mysql_autocommit(my, 1) != 0) {
    base::Error err(base::ErrorKind::kDatabase, ErrorText(mysql_errno(my), mysql_sqlstate(my), mysql_error(my)));
    mysql_close(my);
    return err;
  }
  return std::unique_ptr<Conn>(new Conn(my, cfg, mysql_thread_id(my)));
}

void Conn::StmtCloser::operator()(st_mysql_stmt* s) const { mysql_stmt_close(s); }

Conn::~Conn() {
  kept_.clear();  // statements close before their connection
  mysql_close(my_);
}

base::Error Conn::Fail(unsigned err, const char* sqlstate, const char* msg, bool before_execute) {
  transient_ = Declined(err);
  if (ConnectionLost(err)) {
    broken_ = true;
    retryable_ = before_execute;
  } else {
    retryable_ = false;
  }
  return base::Error(base::ErrorKind::kDatabase, ErrorText(err, sqlstate, msg));
}

base::Error Conn::FailConn(bool before_execute) {
  return Fail(mysql_errno(my_), mysql_sqlstate(my_), mysql_error(my_), before_execute);
}

#define QV_STMT_FAIL(stmt, before) \
  Fail(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), before)

base::Result<RowSet> Conn::Query(const Statement& st) {
  retryable_ = false;
  transient_ = false;
  StmtPtr stmt(mysql_stmt_init(my_));
  if (!stmt) return FailConn(true);
  if (mysql_stmt_prepare(stmt.get(), st.sql.data(), st.sql.size()) != 0) return QV_STMT_FAIL(stmt.get(), true);
  if (mysql_stmt_param_count(stmt.get()) != st.args.size()) {
    return base::Error(base::ErrorKind::kInvalid, fmt::format("sql: expected {} arguments, got {}", mysql_stmt_param_count(stmt.get()),
                                   st.args.size()));
  }
  Params params;
  BindParams(st.args, cfg_.loc, params);
  if (!params.binds.empty() && mysql_stmt_bind_param(stmt.get(), params.binds.data()) != 0) {
    return QV_STMT_FAIL(stmt.get(), false);
  }
  my_bool update_max = 1;
  mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  if (mysql_stmt_execute(stmt.get()) != 0) return QV_STMT_FAIL(stmt.get(), false);

  RowSet rs;
  rs.loc = cfg_.loc;
  ResPtr meta(mysql_stmt_result_metadata(stmt.get()));
  if (!meta) return rs;  // no result set
  if (mysql_stmt_store_result(stmt.get()) != 0) return QV_STMT_FAIL(stmt.get(), false);

  const unsigned n = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  Columns c;
  c.binds.assign(n, MYSQL_BIND{});
  c.kinds.resize(n);
  c.ints.assign(n, 0);
  c.doubles.assign(n, 0);
  c.times.assign(n, MYSQL_TIME{});
  c.texts.assign(n, std::string());
  c.lengths.assign(n, 0);
  c.nulls = std::make_unique<my_bool[]>(n);
  c.errors = std::make_unique<my_bool[]>(n);
  for (unsigned i = 0; i < n; ++i) {
    rs.columns.emplace_back(fields[i].name, fields[i].name_length);
    MYSQL_BIND& b = c.binds[i];
    b.is_null = &c.nulls[i];
    b.error = &c.errors[i];
    b.length = &c.lengths[i];
    c.kinds[i] = KindOf(fields[i], cfg_.parse_time);
    switch (c.kinds[i]) {
      case ColKind::Int:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.ints[i];
        b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
        break;
      case ColKind::Double:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.doubles[i];
        break;
      case ColKind::Time:
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &c.times[i];
        b.buffer_length = sizeof(MYSQL_TIME);
        break;
      case ColKind::Text:
        c.texts[i].resize(std::max<unsigned long>(fields[i].max_length, 64) + 1);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.texts[i].data();
        b.buffer_length = c.texts[i].size();
        break;
    }
  }
  if (mysql_stmt_bind_result(stmt.get(), c.binds.data()) != 0) return QV_STMT_FAIL(stmt.get(), false);

  for (;;) {
    const int rc = mysql_stmt_fetch(stmt.get());
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return QV_STMT_FAIL(stmt.get(), false);
    std::vector<Cell> row(n);
    for (unsigned i = 0; i < n; ++i) {
      if (c.nulls[i]) continue;  // stays Null
      switch (c.kinds[i]) {
        case ColKind::Int:
          if (c.binds[i].is_unsigned) {
            row[i] = static_cast<uint64_t>(c.ints[i]);
          } else {
            row[i] = c.ints[i];
          }
          break;
        case ColKind::Double:
          row[i] = c.doubles[i];
          break;
        case ColKind::Time: {
          const MYSQL_TIME& t = c.times[i];
          DateTimeCell d;
          d.zero = t.year == 0 && t.month == 0 && t.day == 0;
          d.wall = Civil{static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day),
                         static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second),
                         static_cast<int>(t.second_part)};
          // A date with a zero month or day cannot name an instant.
          if (!d.zero && (t.month == 0 || t.day == 0)) d.zero = true;
          row[i] = d;
          break;
        }
        case ColKind::Text: {
          const unsigned long len = c.lengths[i];
          if (len > c.binds[i].buffer_length) {  // longer than the column's maximum said
            std::string big(len, '\0');
            MYSQL_BIND b = c.binds[i];
            b.buffer = big.data();
            b.buffer_length = len;
            if (mysql_stmt_fetch_column(stmt.get(), &b, i, 0) != 0) return QV_STMT_FAIL(stmt.get(), false);
            row[i] = std::move(big);
          } else {
            row[i] = std::string(c.texts[i].data(), len);
          }
          break;
        }
      }
    }
    rs.rows.push_back(std::move(row));
  }
  return rs;
}

#ifdef _WIN32
// Winsock has no MSG_DONTWAIT and its sockets are unsigned: a zero-time
// select tells the same thing, since an idle client connection is readable
// only when the server closed it, failed, or sent what nobody asked for.
bool Conn::PeerClosed() const {
  const SOCKET s = mysql_get_socket(my_);
  if (s == INVALID_SOCKET) return true;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval zero{0, 0};
  return ::select(0, &readable, nullptr, nullptr, &zero) != 0;
}
#else
bool Conn::PeerClosed() const {
  const auto fd = mysql_get_socket(my_);
  if (fd < 0) return true;
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  return true;  // end of stream, or bytes nobody asked for
}
#endif

base::Result<int64_t> Conn::Exec(const Statement& st, int64_t* insert_id, bool keep) {
  retryable_ = false;
  transient_ = false;
  // An insert on a connection the server has closed would fail after
  // sending, when it can no longer be retried safely; look first.
  if (keep && PeerClosed()) {
    broken_ = true;
    retryable_ = true;
    return base::Error(base::ErrorKind::kDatabase, "Error 2006 (HY000): Server has gone away");
  }
  MYSQL_STMT* stmt = nullptr;
  StmtPtr once;
  auto kept = keep ? kept_.find(st.sql) : kept_.end();
  if (kept != kept_.end()) {
    stmt = kept->second.get();
  } else {
    once.reset(mysql_stmt_init(my_));
    if (!once) return FailConn(true);
    if (mysql_stmt_prepare(once.get(), st.sql.data(), st.sql.size()) != 0) return QV_STMT_FAIL(once.get(), true);
    if (mysql_stmt_param_count(once.get()) != st.args.size()) {
      return base::Error(base::ErrorKind::kInvalid, fmt::format("sql: expected {} arguments, got {}", mysql_stmt_param_count(once.get()),
                                     st.args.size()));
    }
    stmt = once.get();
  }
  // A kept statement that failed is prepared afresh next time.
  auto fail = [&](bool before) {
    base::Error err = QV_STMT_FAIL(stmt, before);
    if (kept != kept_.end()) kept_.erase(kept);
    return err;
  };
  Params params;
  BindParams(st.args, cfg_.loc, params);
  if (!params.binds.empty() && mysql_stmt_bind_param(stmt, params.binds.data()) != 0) return fail(false);
  if (mysql_stmt_execute(stmt) != 0) return fail(false);
  if (insert_id != nullptr) *insert_id = static_cast<int64_t>(mysql_stmt_insert_id(stmt));
  const auto affected = mysql_stmt_affected_rows(stmt);
  if (keep && once) {
    if (kept_.size() >= kMaxKept) kept_.clear();
    kept_.emplace(st.sql, KeptStmt(once.release()));
  }
  return affected == static_cast<my_ulonglong>(-1) ? int64_t{0} : static_cast<int64_t>(affected);
}

#undef QV_STMT_FAIL

base::Status Conn::Ping() {
  retryable_ = false;
  transient_ = false;
  if (mysql_ping(my_) != 0) return FailConn(true);
  return base::Status();
}

}  // namespace orm
