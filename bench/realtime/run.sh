#!/usr/bin/env bash
# Runs qv_realtime against a private MariaDB (its own data folder and port,
# never the shared server): 1, 5 and 20 clients, then 5 clients with the
# database stopped for a while. Usage: bench/realtime/run.sh <build> [seconds=60] [outage-seconds=15]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:?build folder}
SECS=${2:-60}
OUTAGE=${3:-15}
export QV_DB_DIR=${QV_RT_DB_DIR:-/tmp/qv-rtbench/data}
export QV_DB_PORT=${QV_RT_DB_PORT:-33177}
export QV_DB_PASSWORD=${QV_DB_PASSWORD:-rtbench}
"$ROOT/scripts/db.sh" start >/dev/null
trap '"$ROOT/scripts/db.sh" stop >/dev/null || true' EXIT
for n in ${QV_RT_CLIENT_SET:-1 5 20}; do
  QV_RT_CLIENTS=$n QV_RT_SECONDS=$SECS "$BUILD/bench/realtime/qv_realtime" | grep -E "^clients=|Failure|FAILED|Expected|Which is|actual" || true
done
if [ "$OUTAGE" -gt 0 ]; then
  QV_RT_CLIENTS=${QV_RT_OUTAGE_CLIENTS:-5} QV_RT_SECONDS=$SECS QV_RT_OUTAGE_AT=$((SECS / 3)) QV_RT_OUTAGE_S=$OUTAGE \
    "$BUILD/bench/realtime/qv_realtime" | grep -E "^clients=|^database|Failure|FAILED|Expected|Which is|actual" || true
fi
