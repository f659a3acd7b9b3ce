#!/usr/bin/env bash
# The simulator for 64-bit Windows: installs mingw-w64 and wine, builds the
# libraries it links (fmt, spdlog, date, libzip, nlohmann-json and MariaDB
# Connector/C) static from Debian's own source packages into .deps/win64/
# (cached by version: a second run skips them), cross-builds tamsel.exe
# into build-win64/, checks that it needs only system DLLs, then runs it
# under wine against a scratch database on the native MariaDB
# (QV_DB_PORT, QV_DB_PASSWORD) and checks what it inserted with SQL.
#
#   scripts/win64.sh              packages, libraries, build, smoke run
#   QV_WIN64_SMOKE=0 scripts/win64.sh   without the smoke run
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${QV_JOBS:-$(nproc)}
BUILD="$ROOT/build-win64"
DEPS="$ROOT/.deps/win64"
source "$ROOT/scripts/common.sh"
t0=$SECONDS
log() { echo "=== win64 [$((SECONDS - t0))s]: $*"; }

# --- packages -------------------------------------------------------------
PKGS=(g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev dpkg-dev cmake ninja-build pkg-config
      file binutils-mingw-w64-x86-64 mariadb-client)
mapfile -t missing < <(qv_missing "${PKGS[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# Source packages: a deb-src entry beside the binary ones.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  log "adding deb-src entries"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      | $SUDO tee /etc/apt/sources.list.d/qv-deb-src.sources >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      | $SUDO tee /etc/apt/sources.list.d/qv-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
elif [ -z "$(apt-cache showsrc fmtlib 2>/dev/null)" ]; then
  $SUDO apt-get update -qq
fi
log "packages ready"

# --- libraries, static, from Debian source packages ------------------------
# Source package -> versions known to apt, newest first.
versions() { apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vr | uniq; }
SRCPKGS=(fmtlib spdlog howardhinnant-date libzip nlohmann-json3 mariadb)
declare -A VER
# Fetches (once) the newest version of a source package that the archive
# still holds; prints its version. Only the orig tarball and Debian's own
# files are fetched; unpacking is left to the build step.
fetch() {
  local pkg=$1 v
  for v in $(versions "$pkg"); do
    local dir="$DEPS/src/$pkg-${v//:/_}"
    if [ -f "$dir/.fetched" ]; then echo "$v"; return 0; fi
    [ ! -f "$dir.missing" ] || continue
    mkdir -p "$dir"
    if (cd "$dir" && apt-get source -qq --download-only -o APT::Sandbox::User=root "$pkg=$v" >/dev/null 2>&1); then
      touch "$dir/.fetched"; echo "$v"; return 0
    fi
    echo "source $pkg $v not in the archive, trying an older one" >&2
    rm -rf "$dir"; touch "$dir.missing"
  done
  echo "no source of $pkg could be fetched" >&2
  return 1
}
for p in "${SRCPKGS[@]}"; do VER[$p]=$(fetch "$p"); done
GCCVER=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
KEY=$( { for p in "${SRCPKGS[@]}"; do echo "$p=${VER[$p]}"; done; echo "gcc=$GCCVER";
         cat "$ROOT/scripts/win64.sh" | sed -n '/^# >>> libraries/,/^# <<< libraries/p'; } | sha256sum | cut -c1-12)
PREFIX="$DEPS/prefix-$KEY"
export QV_WIN64_PREFIX="$PREFIX"
TOOLCHAIN="$ROOT/cmake/x86_64-w64-mingw32.cmake"

# Unpacks a fetched source package (Debian patches applied) into $2.
unpack() {
  local pkg=$1 out=$2
  local dir="$DEPS/src/$pkg-${VER[$pkg]//:/_}"
  rm -rf "$out"
  dpkg-source --no-check -x "$dir"/*.dsc "$out" >/dev/null
}
cmake_lib() {  # source dir, build dir, extra args...
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -Wno-dev "$@" >/dev/null
  cmake --build "$bld" -j "$JOBS" >/dev/null
  cmake --install "$bld" >/dev/null
}

# >>> libraries (this block's text is part of the cache key)
build_libraries() {
  local W="$DEPS/work"
  rm -rf "$W" "$PREFIX"; mkdir -p "$W" "$PREFIX/lib/pkgconfig"
  # zlib's archive beside ours: in the mingw sysroot CMake would take the
  # DLL's import library first.
  cp "$(x86_64-w64-mingw32-gcc-posix -print-file-name=libz.a)" "$PREFIX/lib/libz.a"

  unpack fmtlib "$W/fmt"
  cmake_lib "$W/fmt" "$W/fmt-b" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
  log "fmt ${VER[fmtlib]}"

  unpack spdlog "$W/spdlog"
  cmake_lib "$W/spdlog" "$W/spdlog-b" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF \
    -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF -DSPDLOG_INSTALL=ON
  log "spdlog ${VER[spdlog]}"

  # No tz database download: zone files would have to be supplied by hand.
  unpack howardhinnant-date "$W/date"
  cmake_lib "$W/date" "$W/date-b" -DBUILD_TZ_LIB=ON -DUSE_SYSTEM_TZ_DB=OFF -DMANUAL_TZ_DB=ON \
    -DENABLE_DATE_TESTING=OFF
  log "date ${VER[howardhinnant-date]}"

  unpack libzip "$W/libzip"
  cmake_lib "$W/libzip" "$W/libzip-b" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  # Static use needs ZIP_STATIC and the system libraries libzip calls.
  cat > "$PREFIX/lib/pkgconfig/libzip.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: libzip
Description: library for handling zip archives (static)
Version: ${VER[libzip]}
Cflags: -I\${includedir} -DZIP_STATIC
Libs: -L\${libdir} -lzip -lbcrypt -ladvapi32 -lz
PC
  log "libzip ${VER[libzip]}"

  unpack nlohmann-json3 "$W/json"
  cmake_lib "$W/json" "$W/json-b" -DJSON_BuildTests=OFF -DJSON_Install=ON
  log "nlohmann-json ${VER[nlohmann-json3]}"

  # Connector/C: only the libmariadb folder of the server's source, taken
  # straight from the upstream tarball (the whole tree is large).
  local md="$DEPS/src/mariadb-${VER[mariadb]//:/_}"
  local tarball
  tarball=$(ls "$md"/mariadb_*.orig.tar.* | head -1)
  mkdir -p "$W/mariadb"
  tar -xf "$tarball" -C "$W/mariadb" --strip-components=1 --wildcards '*/libmariadb/*'
  cmake_lib "$W/mariadb/libmariadb" "$W/mariadb-b" -DWITH_SSL=OFF -DWITH_CURL=OFF -DWITH_EXTERNAL_ZLIB=ON \
    -DWITH_UNIT_TESTS=OFF -DWITH_DYNCOL=ON -DWITH_MYSQLCOMPAT=OFF -DWITH_ICONV=OFF \
    -DPLUGIN_CACHING_SHA2_PASSWORD=OFF -DPLUGIN_SHA256_PASSWORD=OFF -DPLUGIN_CLIENT_ED25519=OFF \
    -DPLUGIN_AUTH_GSSAPI_CLIENT=OFF \
    -DPLUGIN_DIALOG=STATIC -DPLUGIN_MYSQL_CLEAR_PASSWORD=STATIC -DPLUGIN_PVIO_NPIPE=STATIC -DPLUGIN_PVIO_SHMEM=STATIC \
    -DINSTALL_LIBDIR=lib -DINSTALL_INCLUDEDIR=include/mariadb -DINSTALL_PLUGINDIR=lib/plugin
  cat > "$PREFIX/lib/pkgconfig/libmariadb.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include/mariadb
Name: libmariadb
Description: MariaDB Connector/C (static, for Windows)
Version: ${VER[mariadb]}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lmariadbclient -lws2_32 -ladvapi32 -lkernel32 -lshlwapi -lcrypt32 -lsecur32 -lz
PC
  log "Connector/C from mariadb ${VER[mariadb]}"
  rm -rf "$W"
  touch "$PREFIX/.done"
}
# <<< libraries
if [ -f "$PREFIX/.done" ]; then
  log "libraries cached in ${PREFIX#$ROOT/}"
else
  log "building the libraries into ${PREFIX#$ROOT/}"
  build_libraries
  for old in "$DEPS"/prefix-*; do [ "$old" = "$PREFIX" ] || rm -rf "$old"; done
fi

# --- tamsel.exe -------------------------------------------------------------
# CMake keeps what it found in the old prefix: start anew when it changed.
if [ "$(cat "$BUILD/.prefix" 2>/dev/null)" != "$PREFIX" ]; then rm -rf "$BUILD"; fi
mkdir -p "$BUILD"; echo "$PREFIX" > "$BUILD/.prefix"
log "configure"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_SIMULATOR_ONLY=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
  -DCMAKE_EXE_LINKER_FLAGS="-static -static-libgcc -static-libstdc++" >/dev/null
log "build"
cmake --build "$BUILD" -j "$JOBS" --target tamsel qv_zone_check
EXE="$BUILD/tamsel.exe"
# Only DLLs that every Windows has.
SYSTEM_DLLS='^(KERNEL32|ADVAPI32|WS2_32|SHLWAPI|SHELL32|OLE32|CRYPT32|SECUR32|BCRYPT|USER32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$'
dlls=$(x86_64-w64-mingw32-objdump -p "$EXE" | sed -n 's/^\s*DLL Name: //p')
log "tamsel.exe imports: $(echo $dlls)"
bad=$(echo "$dlls" | grep -viE "$SYSTEM_DLLS" || true)
[ -z "$bad" ] || { echo "tamsel.exe needs DLLs that are not the system's: $bad" >&2; exit 1; }

if [ "${QV_WIN64_SMOKE:-1}" = 1 ]; then
  log "smoke run under wine"
  "$ROOT/scripts/win64-smoke.sh" "$EXE"
fi
log "done"
