#!/usr/bin/env bash
# A private MariaDB server for development and tests, apart from the
# system's own (/var/lib/mysql, port 3306 are never touched).
#
#   scripts/db.sh start      start (initialising the data folder on first use),
#                            wait until it answers, create omc_db if missing
#   scripts/db.sh stop       shut it down
#   scripts/db.sh reset      drop and recreate omc_db from scripts/sql/schema.sql
#   scripts/db.sh sample     load scripts/sql/sample.sql into omc_db
#   scripts/db.sh password   print the root password
#   scripts/db.sh status     say whether it runs
#
# Environment: QV_DB_DIR (data folder, default <repo>/.db/data), QV_DB_PORT
# (default 33066), QV_DB_PASSWORD (root password; when unset one is
# generated once and kept in <data folder>/../password, mode 600),
# QV_DB_SQL_MODE (server sql_mode at start; default: MariaDB's own, which is
# strict and refuses date-times written with a zone offset).
# The server listens on 127.0.0.1 only; it runs as root (--user=root) so
# that it works in a bare CI container without systemd.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DATA=${QV_DB_DIR:-$ROOT/.db/data}
PORT=${QV_DB_PORT:-33066}
BASE=$(dirname "$DATA")
PWFILE=$BASE/password
SOCK=$DATA/mysqld.sock
if [ ${#SOCK} -gt 100 ]; then  # a socket path must fit sun_path
  SOCK=/tmp/qv-mariadb-$(printf '%s' "$DATA" | md5sum | cut -c1-12).sock
fi
PIDFILE=$DATA/mysqld.pid
ERRLOG=$BASE/mariadb.err
DBNAME=omc_db
SQLDIR=$ROOT/scripts/sql

die() { echo "db.sh: $*" >&2; exit 1; }

find_bin() {
  local b
  for b in "$@"; do
    if command -v "$b" >/dev/null 2>&1; then command -v "$b"; return 0; fi
    if [ -x "/usr/sbin/$b" ]; then echo "/usr/sbin/$b"; return 0; fi
  done
  return 1
}

MARIADBD=$(find_bin mariadbd mysqld) || die "mariadb-server is not installed (scripts/install-deps.sh)"
INSTALLDB=$(find_bin mariadb-install-db mysql_install_db) || die "mariadb-install-db not found"
CLIENT=$(find_bin mariadb mysql) || die "mariadb client not found"
ADMIN=$(find_bin mariadb-admin mysqladmin) || die "mariadb-admin not found"

# Administrative access goes through the private socket as root (unix_socket
# authentication), so it never needs the password on a command line.
sql() { "$CLIENT" --no-defaults --protocol=socket -S "$SOCK" -uroot "$@"; }

# The root password: $QV_DB_PASSWORD when set (kept in the password file too,
# so that later calls without it agree), else the one generated on first use.
password() {
  mkdir -p "$BASE"
  if [ -n "${QV_DB_PASSWORD:-}" ]; then
    if [ "$(cat "$PWFILE" 2>/dev/null)" != "$QV_DB_PASSWORD" ]; then
      (umask 077; printf '%s' "$QV_DB_PASSWORD" > "$PWFILE")
    fi
  elif [ ! -s "$PWFILE" ]; then
    (umask 077; od -An -N18 -tx1 /dev/urandom | tr -d ' \n' > "$PWFILE")
  fi
  chmod 600 "$PWFILE"
  cat "$PWFILE"
}

sql_quote() {  # a text as an SQL string literal
  local s=${1//\\/\\\\}
  s=${s//\'/\\\'}
  printf "'%s'" "$s"
}

running() {
  [ -f "$PIDFILE" ] || return 1
  local pid
  pid=$(cat "$PIDFILE" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  "$ADMIN" --no-defaults --protocol=socket -S "$SOCK" -uroot ping >/dev/null 2>&1
}

init_data() {
  [ -d "$DATA/mysql" ] && return 0
  echo "db.sh: initialising $DATA"
  mkdir -p "$DATA" "$BASE/tmp"
  # A temp folder of its own: servers of parallel tests never share one.
  TMPDIR="$BASE/tmp" "$INSTALLDB" --no-defaults --user=root --datadir="$DATA" --skip-test-db \
    --auth-root-authentication-method=socket >"$BASE/install.log" 2>&1 ||
    { cat "$BASE/install.log" >&2; die "mariadb-install-db failed"; }
}

launch() {
  mkdir -p "$BASE/tmp"
  TMPDIR="$BASE/tmp" setsid nohup "$MARIADBD" --no-defaults --user=root --datadir="$DATA" \
    --port="$PORT" --bind-address=127.0.0.1 --socket="$SOCK" --pid-file="$PIDFILE" \
    --log-error="$ERRLOG" --skip-name-resolve --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_general_ci --max-connections=500 \
    ${QV_DB_SQL_MODE+"--sql-mode=$QV_DB_SQL_MODE"} \
    </dev/null >/dev/null 2>&1 9>&- &
  local pid=$! i
  for i in $(seq 1 300); do
    if "$ADMIN" --no-defaults --protocol=socket -S "$SOCK" -uroot ping >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break  # it gave up (port taken, bad data folder...)
    sleep 0.1
  done
  tail -n 30 "$ERRLOG" >&2 || true
  die "server did not answer on $SOCK"
}

# The root account, over TCP from 127.0.0.1 with the password, and over the
# socket without it.
set_password() {
  local pw
  pw=$(sql_quote "$(password)")
  sql <<SQL
ALTER USER 'root'@'localhost' IDENTIFIED VIA unix_socket OR mysql_native_password USING PASSWORD($pw);
CREATE USER IF NOT EXISTS 'root'@'127.0.0.1' IDENTIFIED BY $pw;
ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY $pw;
GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
}

create_db() {
  sql -e "CREATE DATABASE IF NOT EXISTS \`$DBNAME\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
  sql "$DBNAME" < "$SQLDIR/schema.sql"
}

cmd_start() {
  if ! running; then
    init_data
    launch
  fi
  set_password
  create_db
  echo "db.sh: MariaDB on 127.0.0.1:$PORT (data $DATA)"
}

cmd_stop() {
  if ! running; then
    echo "db.sh: not running"
    return 0
  fi
  local pid
  pid=$(cat "$PIDFILE")
  "$ADMIN" --no-defaults --protocol=socket -S "$SOCK" -uroot shutdown >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
  local i
  for i in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || { echo "db.sh: stopped"; return 0; }
    sleep 0.1
  done
  die "server $pid did not stop"
}

cmd_reset() {
  running || die "not running (scripts/db.sh start)"
  sql -e "DROP DATABASE IF EXISTS \`$DBNAME\`"
  create_db
  echo "db.sh: $DBNAME recreated"
}

cmd_sample() {
  running || die "not running (scripts/db.sh start)"
  sql "$DBNAME" < "$SQLDIR/sample.sql"
  echo "db.sh: sample data loaded into $DBNAME"
}

# start, stop, reset and sample run one at a time (several test programs
# may call this script at once); the server itself does not keep the lock.
serialise() {
  mkdir -p "$BASE"
  exec 9>"$BASE/db.lock"
  flock 9
}

case "${1:-}" in
  start|stop|reset|sample) serialise ;;
esac

case "${1:-}" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  reset) cmd_reset ;;
  sample) cmd_sample ;;
  password) password; echo ;;
  status) if running; then echo "running on 127.0.0.1:$PORT"; else echo "stopped"; exit 1; fi ;;
  *) echo "usage: $0 start|stop|reset|sample|password|status" >&2; exit 2 ;;
esac
