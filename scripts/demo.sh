#!/usr/bin/env bash
# The main job: installs what is missing, starts the private MariaDB with
# sample data, builds, and runs the agent with the sample configuration.
# The sample configuration leaves the database password out; the copy that
# the agent reads (var/vorl.json, mode 600) gets it from the local instance.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/db.sh start
./scripts/db.sh sample
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j "$(nproc)" --target quelvane tamsel

mkdir -p var
umask 077
QV_DB_PASSWORD=$(./scripts/db.sh password) python3 - <<'PY'
import os
text = open("conf/vorl.json").read().replace("<password>", os.environ["QV_DB_PASSWORD"])
open("var/vorl.json", "w").write(text)
PY
echo "agent: channel SMF#SZ_01 on port 8001, demo account 'demo' / 'demo-pass-1'; Ctrl-C ends it" >&2
exec ./build-release/quelvane -c var/vorl.json
