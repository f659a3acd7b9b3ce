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
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
