#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent; quiet when
# everything is already there.
set -euo pipefail
PKGS=(
  g++ cmake make ninja-build pkg-config
  libmariadb-dev libasio-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libzip-dev libhowardhinnant-date-dev libcrypt-dev
  mariadb-server mariadb-client
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 tzdata unzip procps iproute2
)
source "$(dirname "$0")/common.sh"
mapfile -t missing < <(qv_missing "${PKGS[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
