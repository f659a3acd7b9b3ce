#!/usr/bin/env bash
# The project's test command: installs what is missing, starts the private
# MariaDB, builds, and runs every test (plain, AddressSanitizer and
# ThreadSanitizer builds), then a bounded fuzz run, then the shipped
# platforms: the agent and the simulator cross-built for 64-bit Arm and
# run by the native end-to-end tests under qemu (QV_ARM64_SUITE=full
# cross-builds and runs the whole suite instead, some minutes more on two
# cores), and the simulator for Windows with a smoke run under wine.
# QV_QUICK=1 runs the plain build only; QV_PLATFORMS=0 leaves out the
# platform builds.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)

./scripts/install-deps.sh
./scripts/db.sh start
QV_DB_PASSWORD=$(./scripts/db.sh password)
export QV_DB_PASSWORD
export QV_DB_PORT=${QV_DB_PORT:-33066}

build_and_test() {  # name, extra cmake args...
  local name=$1; shift
  local dir="$ROOT/build-$name"
  echo "=== build: $name"
  cmake -S "$ROOT" -B "$dir" -G Ninja -DQV_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  echo "=== test: $name"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}

build_and_test release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=ON
if [ "${QV_QUICK:-0}" != 1 ]; then
  build_and_test asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    build_and_test tsan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread
  if [ -x scripts/fuzz.sh ]; then ./scripts/fuzz.sh 60; fi
fi
if [ "${QV_QUICK:-0}" != 1 ] && [ "${QV_PLATFORMS:-1}" = 1 ]; then
  QV_JOBS=$JOBS QV_ARM64_SUITE=${QV_ARM64_SUITE:-e2e} ./scripts/arm64.sh
  QV_JOBS=$JOBS ./scripts/win64.sh
fi
echo "=== all tests passed"
