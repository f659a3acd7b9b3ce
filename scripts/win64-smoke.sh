#!/usr/bin/env bash
# Smoke run of tamsel.exe under wine against scratch databases on the native
# MariaDB (QV_DB_PORT, default 33066; QV_DB_PASSWORD, else scripts/db.sh's
# password): what it inserts, checked with SQL; the idle case; and a bad
# connection string (exit 2, no password in any output).
#   scripts/win64-smoke.sh build-win64/tamsel.exe
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
EXE=$(realpath "${1:-build-win64/tamsel.exe}")
PORT=${QV_DB_PORT:-33066}
PW=${QV_DB_PASSWORD:-$(./scripts/db.sh password)}
WORK="$ROOT/build-win64/smoke"
rm -rf "$WORK"; mkdir -p "$WORK"
# A wine prefix of our own, so that nobody else's is touched.
export WINEPREFIX="$ROOT/.deps/win64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's wine64 package puts its programs outside PATH.
WINE=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
DB="qv_win64_smoke_$$"
DB_IDLE="${DB}_idle"
sql() { MYSQL_PWD="$PW" mysql -h 127.0.0.1 -P "$PORT" -u root --default-character-set=utf8mb4 -N -B "$@"; }
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  sql -e "DROP DATABASE IF EXISTS \`$DB\`; DROP DATABASE IF EXISTS \`$DB_IDLE\`" || true
  "$WINESERVER" -k 2>/dev/null || true  # this prefix's server only
}
trap cleanup EXIT
fail() { echo "win64 smoke: FAIL: $*" >&2; exit 1; }
dsn() { echo "root:$PW@tcp(127.0.0.1:$PORT)/$1?charset=utf8mb4&parseTime=True&loc=Local"; }
# Polls (every 0.2 s, up to $2 s) until the command in $1 succeeds.
wait_for() {
  local i
  for ((i = 0; i < $2 * 5; i++)); do eval "$1" && return 0; sleep 0.2; done
  return 1
}

for d in "$DB" "$DB_IDLE"; do
  sql -e "DROP DATABASE IF EXISTS \`$d\`; CREATE DATABASE \`$d\` CHARACTER SET utf8mb4"
  sql "$d" < scripts/sql/schema.sql
done
TITLE='链路中断 — Überlast ✓'
sql "$DB" <<SQL
INSERT INTO alarm (alarm_seq, alarm_id, ne_id, alarm_code, alarm_title, event_time, alarm_type, orig_severity,
  pv_flag, ne_name, ne_type, object_name, object_uid, object_type, location_info, province, alarm_status,
  specific_problem, specific_problem_id, add_info, clear_type, clear_time) VALUES
 (10, 'A10', 'SZ_01', 110, '$TITLE', '2026-12-01 08:30:10', 'COMM', 'Major', 'PV', '网元 10', 'SMF', 'obj', 'ouid', 'otype',
  '机房 A', 'GD', 1, 'problem', 'sp1', 'info 10', 2, '2026-12-02 09:00:10'),
 (11, 'A11', 'SZ_01', 111, 'title 11', '2026-12-01 08:30:11', 'QOS', 'Critical', 'PV', 'ne 11', 'SMF', 'obj', 'ouid',
  'otype', 'loc', 'GD', 0, 'problem', 'sp2', 'info 11', 1, NULL),
 (12, 'A12', 'SZ_01', 112, 'title 12', '2026-12-01 08:30:12', 'EQ', 'Minor', 'PV', 'ne 12', 'SMF', 'obj', 'ouid',
  'otype', 'loc', 'GD', 1, 'problem', 'sp3', 'info 12', 2, '2026-12-02 09:00:12'),
 (500, 'B500', 'SZ_02', 1, 'other NE', '2026-12-01 08:00:00', 'COMM', 'Major', 'PV', 'x', 'SMF', 'o', 'u', 't',
  'l', 'GD', 1, 'p', 's', 'i', 1, NULL);
SQL
copies() { sql "$DB" -e "SELECT COUNT(*) FROM alarm WHERE ne_type='SMF' AND ne_id='SZ_01' AND alarm_seq > 12"; }

# 1. Feeding: copies of 10, 11, 12 from 13 on.
echo "win64 smoke: feeding"
(cd "$WORK" && TAMSEL_DSN=$(dsn "$DB") exec "$WINE" "$EXE" >feed.out 2>feed.err) &
PIDS+=($!)
wait_for '[ "$(copies)" -ge 300 ]' 180 || { cat "$WORK"/feed.*; fail "fewer than 300 copies after 180 s: $(copies)"; }
kill "${PIDS[-1]}"; wait "${PIDS[-1]}" 2>/dev/null || true
n=$(copies)
read -r lo hi cnt < <(sql "$DB" -e "SELECT MIN(alarm_seq), MAX(alarm_seq), COUNT(*) FROM alarm
  WHERE ne_type='SMF' AND ne_id='SZ_01' AND alarm_seq > 12")
[ "$lo" = 13 ] || fail "first copy has number $lo, not 13"
[ $((hi - lo + 1)) = "$cnt" ] || fail "numbers $lo..$hi hold $cnt copies: a gap or a double"
# Every column equal (byte for byte) to its template: 13 -> 10, 14 -> 11, 15 -> 12, 16 -> 10, ...
# A NULL clear time is written as the zero date.
cols="alarm_id ne_id alarm_code alarm_title event_time alarm_type orig_severity pv_flag ne_name ne_type object_name
      object_uid object_type location_info province alarm_status specific_problem specific_problem_id add_info clear_type"
cond=""
for c in $cols; do cond+=" AND BINARY c.$c <=> BINARY t.$c"; done
cond+=" AND (c.clear_time <=> t.clear_time OR (t.clear_time IS NULL AND CAST(c.clear_time AS CHAR) = '0000-00-00 00:00:00'))"
bad=$(sql "$DB" -e "SELECT COUNT(*) FROM alarm c LEFT JOIN alarm t ON t.ne_type='SMF' AND t.ne_id='SZ_01'
  AND t.alarm_seq = 10 + MOD(c.alarm_seq - 13, 3) $cond
  WHERE c.ne_type='SMF' AND c.ne_id='SZ_01' AND c.alarm_seq > 12 AND t.id IS NULL")
[ "$bad" = 0 ] || fail "$bad copies differ from their templates"
hex=$(sql "$DB" -e "SELECT HEX(alarm_title) FROM alarm WHERE alarm_seq = 16")
want=$(printf '%s' "$TITLE" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
[ "$hex" = "$want" ] || fail "title bytes $hex, want $want"
others=$(sql "$DB" -e "SELECT COUNT(*) FROM alarm WHERE ne_id <> 'SZ_01'")
[ "$others" = 1 ] || fail "rows of another NE changed: $others"
echo "win64 smoke: $n copies, numbers 13..$hi without gap, columns equal to the templates, UTF-8 intact"

# 2. No alarm of the NE: "db error record not found", then idle.
(cd "$WORK" && TAMSEL_DSN=$(dsn "$DB_IDLE") exec "$WINE" "$EXE" >idle.out 2>idle.err) &
PIDS+=($!)
wait_for 'grep -qs "db error record not found" "$WORK/idle.err"' 60 || { cat "$WORK"/idle.*; fail "no 'db error record not found'"; }
kill -0 "${PIDS[-1]}" 2>/dev/null || fail "tamsel.exe ended instead of staying idle"
[ "$(sql "$DB_IDLE" -e 'SELECT COUNT(*) FROM alarm')" = 0 ] || fail "rows inserted while idle"
kill "${PIDS[-1]}"; wait "${PIDS[-1]}" 2>/dev/null || true
echo "win64 smoke: idle without alarms"

# 3. Bad connection strings: exit 2, the password nowhere.
SECRET="Qv-Smoke-Secret-$$"
for bad_dsn in "root:$SECRET@tcp(127.0.0.1:1)/omc_db?charset=utf8mb4&parseTime=True&loc=Local" \
               "root:$SECRET@nonsense"; do
  set +e
  (cd "$WORK" && TAMSEL_DSN="$bad_dsn" "$WINE" "$EXE" >bad.out 2>bad.err)
  st=$?
  set -e
  [ $st = 2 ] || { cat "$WORK"/bad.*; fail "exit status $st for a bad connection string, not 2"; }
  ! grep -q "$SECRET" "$WORK/bad.out" "$WORK/bad.err" || fail "the password shows in the output"
  grep -q "open mysql " "$WORK/bad.err" || { cat "$WORK"/bad.*; fail "no 'open mysql' line"; }
done
echo "win64 smoke: bad connection strings end with 2, no password shown"

# 4. "Local" follows the Windows system zone (wine takes it from TZ).
TZ=Europe/Berlin "$WINE" "$(dirname "$EXE")/qv_zone_check.exe" || fail "the Local zone does not follow the system's"
echo "win64 smoke: passed"
