#!/usr/bin/env bash
# The agent for 64-bit Arm Linux: installs the cross compiler, qemu-user and
# the :arm64 library packages, registers qemu-aarch64 with binfmt_misc when
# it may, cross-builds the whole tree into build-arm64/ and runs the test
# suite under qemu against the native MariaDB (QV_DB_PORT, QV_DB_PASSWORD).
#
#   scripts/arm64.sh            packages, build, tests
#   QV_ARM64_TESTS=0 scripts/arm64.sh    packages and build only
#   QV_ARM64_SUITE=e2e scripts/arm64.sh  the lighter road: only quelvane and
#       tamsel are cross-built, and the native end-to-end tests (of the
#       native build in build-release/, built if needed) run them
#
# Without the privilege to register binfmt_misc the tests that start Arm
# programs as child processes cannot run: they are left out (the script
# says so) and the rest still runs through the emulator prefix
# (CMAKE_CROSSCOMPILING_EMULATOR). QV_ARM64_NO_BINFMT=1 takes that road on
# purpose, without registering.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${QV_JOBS:-$(nproc)}
BUILD="$ROOT/build-arm64"
DEPS="$ROOT/.deps/arm64"
source "$ROOT/scripts/common.sh"
t0=$SECONDS
log() { echo "=== arm64 [$((SECONDS - t0))s]: $*"; }

# --- packages -------------------------------------------------------------
ARM_LIBS=(libmariadb3 libssl-dev zlib1g-dev libspdlog-dev libfmt-dev libzip-dev
          libhowardhinnant-date-dev libcrypt-dev libgtest-dev libgmock-dev)
PKGS=(g++-aarch64-linux-gnu qemu-user file cmake ninja-build pkg-config)
for p in "${ARM_LIBS[@]}"; do PKGS+=("$p:arm64"); done
mapfile -t missing < <(qv_missing "${PKGS[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx arm64 || $SUDO dpkg --add-architecture arm64
  $SUDO apt-get update -qq
  # Multiarch needs equal versions on both sides: amd64 libraries may be
  # upgraded along.
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
log "packages ready"

# libmariadb-dev cannot be installed for two architectures at once (apt
# would remove the native one): unpack the Arm one into .deps/ instead,
# keyed by its version.
ver=$(dpkg-query -W -f='${Version}' libmariadb3:arm64)
mdev="$DEPS/libmariadb-dev-${ver//:/_}"  # no ":" in a search path
if [ ! -f "$mdev/.done" ]; then
  log "unpacking libmariadb-dev:arm64 $ver"
  rm -rf "$mdev"; mkdir -p "$mdev/deb"
  (cd "$mdev/deb" && apt-get download -qq -o APT::Sandbox::User=root "libmariadb-dev:arm64=$ver")
  dpkg-deb -x "$mdev"/deb/*.deb "$mdev/root"
  pc="$mdev/root/usr/lib/aarch64-linux-gnu/pkgconfig/libmariadb.pc"
  sed -i "s|^prefix=.*|prefix=$mdev/root/usr|" "$pc"
  sed -i "s|^includedir=/usr|includedir=\${prefix}|; s|^libdir=/usr|libdir=\${prefix}|" "$pc"
  # The development link points at the runtime library of libmariadb3:arm64.
  ln -sf /usr/lib/aarch64-linux-gnu/libmariadb.so.3 "$mdev/root/usr/lib/aarch64-linux-gnu/libmariadb.so"
  touch "$mdev/.done"
fi
export QV_ARM64_PKG_CONFIG_PATH="$mdev/root/usr/lib/aarch64-linux-gnu/pkgconfig"

# --- binfmt_misc ------------------------------------------------------------
# P keeps argv[0] (the usage-text tests compare it), O and F let the kernel
# open the emulator once, also for children in other mount namespaces.
BINFMT=/proc/sys/fs/binfmt_misc
binfmt_ok=0
register_binfmt() {
  if [ ! -e "$BINFMT/register" ]; then
    $SUDO mount -t binfmt_misc binfmt_misc "$BINFMT" 2>/dev/null || return 1
  fi
  if [ -e "$BINFMT/qemu-aarch64" ]; then
    grep -q '^enabled' "$BINFMT/qemu-aarch64" || return 1
    grep -q '^flags: .*P' "$BINFMT/qemu-aarch64" || { echo "qemu-aarch64 is registered without flag P" >&2; return 1; }
    return 0
  fi
  local magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  local mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":qemu-aarch64:M::$magic:$mask:$(command -v qemu-aarch64):POF" \
    | $SUDO tee "$BINFMT/register" >/dev/null 2>&1 || return 1
  [ -e "$BINFMT/qemu-aarch64" ]
}
if [ "${QV_ARM64_NO_BINFMT:-0}" != 1 ] && register_binfmt; then
  binfmt_ok=1
  log "binfmt_misc: qemu-aarch64 registered ($(grep '^flags' "$BINFMT/qemu-aarch64"))"
else
  log "NOTE: binfmt_misc cannot be used here (no privilege to mount or register it)."
  log "NOTE: test programs still run through the emulator prefix; the tests that start"
  log "NOTE: the Arm agent or simulator as child processes are left out."
fi

SUITE=${QV_ARM64_SUITE:-full}
if [ "$SUITE" = e2e ] && [ $binfmt_ok != 1 ]; then
  log "NOTE: the end-to-end road needs binfmt_misc; the whole suite runs instead"
  SUITE=full
fi
# Test names of the programs that start the agent or the simulator.
E2E_TESTS='^(AlarmFile|ClientSession|DbRestart|RealTime|Startup|StartupTest|WaitingTest|TamselTest)\.'

# --- build ----------------------------------------------------------------
log "configure"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF >/dev/null
targets=()
[ "$SUITE" = full ] || targets=(--target quelvane tamsel)
log "build (-j$JOBS${targets:+, ${targets[*]}})"
cmake --build "$BUILD" -j "$JOBS" "${targets[@]}"
file "$BUILD/quelvane" 2>/dev/null | grep -q 'ARM aarch64' || { echo "quelvane is not an Arm program" >&2; exit 1; }
log "built $(file -b "$BUILD/quelvane" | cut -d, -f1-2)"

# --- tests ----------------------------------------------------------------
if [ "${QV_ARM64_TESTS:-1}" = 1 ] && [ "$SUITE" = full ]; then
  exclude=()
  # Tests that start an Arm program as a child (the agent, the simulator,
  # the death tests' re-run of the test program) need binfmt_misc.
  [ $binfmt_ok = 1 ] || exclude=(-E '^(AlarmFile|ClientSession|DbRestart|RealTime|Startup|StartupTest|WaitingTest|TamselTest|ServerStartupDeathTest|Flood|Interrupt)\.')
  log "tests under qemu-aarch64"
  (cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 600 "${exclude[@]}")
elif [ "${QV_ARM64_TESTS:-1}" = 1 ]; then
  NATIVE="$ROOT/build-release"
  [ -f "$NATIVE/build.ninja" ] || cmake -S "$ROOT" -B "$NATIVE" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_BUILD_BENCH=OFF >/dev/null
  log "native end-to-end tests, running the Arm programs"
  cmake --build "$NATIVE" -j "$JOBS" --target test_e2e test_e2e_startup test_sim
  (cd "$NATIVE" && QV_TEST_PROGRAM_DIR="$BUILD" ctest --output-on-failure -j "$JOBS" --timeout 600 -R "$E2E_TESTS")
fi
log "done"
