#!/usr/bin/env bash
# Cross-builds the libraries of the Windows tabfinch.exe (SQLite, SQLiteCpp,
# ICU, curl, libdeflate, lz4, Qt) with MinGW-w64 from Debian's own source packages,
# and gathers them with the header-only libraries and Debian's MinGW zlib in
# one prefix; Qt, linked as DLLs, has a prefix of its own (<prefix>-qt):
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DCMAKE_PREFIX_PATH="<prefix>;<prefix>-qt" -DQT_HOST_PATH=/usr ...
#
# Everything lives in a cache outside the repository, so that fresh clones on
# the same machine reuse it. Each library carries a stamp made of its source
# package version and a hash of its recipe below (and of the toolchain file);
# only libraries whose stamp changed are rebuilt.
#
# Usage: scripts/build-windows-deps.sh [--smoke]
#   --smoke  also builds tests/windows/deps_smoke.cpp against the prefix and
#            runs it under Wine.
# Runs scripts/install-deps.sh windows-exe first when something is missing.
# The last line printed is the prefix.
set -euo pipefail
# Read whole before running, so that editing the file meanwhile is harmless.
{

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${TABFINCH_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tabfinch-windows}
prefix=$cache/prefix
qt_prefix=$cache/prefix-qt
toolchain=$repo/cmake/mingw-w64.cmake
host=x86_64-w64-mingw32
jobs=$(nproc)

total_start=$(date +%s.%N)
smoke=0
for arg in "$@"; do
  case "$arg" in
    --smoke) smoke=1 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done

# What the builds need; scripts/install-deps.sh installs what is missing and
# adds the deb-src entries that "apt-get source" needs.
SOURCE_PACKAGES=(sqlite3 sqlitecpp icu curl libdeflate lz4 qt6-base)
declare -A source_version
# Fills source_version with the version apt would fetch of each source package.
look_up_sources() {
  local dsc name
  while read -r dsc; do
    dsc=${dsc%.dsc}
    source_version[${dsc%%_*}]=${dsc#*_}
  done < <(apt-get source --only-source --print-uris -qq "${SOURCE_PACKAGES[@]}" 2>/dev/null |
    awk '$2 ~ /\.dsc$/ { print $2 }')
  for name in "${SOURCE_PACKAGES[@]}"; do
    [ -n "${source_version[$name]:-}" ] || return 1
  done
}
prerequisites_present() {
  local tool
  for tool in $host-gcc-posix $host-g++-posix cmake make ninja gcc g++ tclsh dpkg-source wine; do
    command -v "$tool" >/dev/null || return 1
  done
  dpkg-query -W -f='${Status}\n' libz-mingw-w64-dev nlohmann-json3-dev libcli11-dev \
    qt6-base-dev qt6-base-dev-tools qmake6 qt6-translations-l10n icu-devtools 2>/dev/null |
    grep -c "install ok installed" | grep -qx 8 || return 1
  look_up_sources
}
if ! prerequisites_present; then
  "$repo/scripts/install-deps.sh" windows-exe
  if ! look_up_sources; then
    echo "apt knows no source package of some of: ${SOURCE_PACKAGES[*]}" >&2
    exit 1
  fi
fi

mkdir -p "$cache"/{src,build,stamps,logs} "$prefix"
# One run at a time per cache (a CI job and a developer may share it).
exec 9>"$cache/.lock"
flock 9
export CCACHE_BASEDIR=$cache
# ccache, when present, makes a rebuild after a recipe change cheap.
launcher=()
cc_launch=""
if command -v ccache >/dev/null; then
  launcher=(ccache)
  cc_launch="ccache "
fi

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

# Runs a build step with its output in a log; shows the log's end on failure.
logged() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $* (log: $log)" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# Unpacks source package $1 at version $2 (with Debian's patches applied) once;
# prints its directory.
fetch_source() {
  local pkg=$1 version=$2 dir=$cache/src/$1_$2
  if [ ! -f "$dir/.complete" ]; then
    local tmp=$cache/src/.fetch-$pkg
    rm -rf "$tmp" "$dir"
    mkdir -p "$tmp"
    (cd "$tmp" && apt-get source --only-source -qq "$pkg=$version") >"$cache/logs/fetch-$pkg.log" 2>&1 || {
      cat "$cache/logs/fetch-$pkg.log" >&2
      exit 1
    }
    rm -rf "$cache/src/${pkg}"_*  # earlier versions
    mv "$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dir"
    rm -rf "$tmp"
    touch "$dir/.complete"
  fi
  echo "$dir"
}

recipe_hash() {
  local f
  for f in "$@"; do declare -f "$f"; done | cat - "$toolchain" | sha256sum | cut -c1-16
}

# Builds part $1 with function build_$1 when its stamp $2 differs from the last
# successful build's; further arguments are passed to the function.
part() {
  local name=$1 stamp=$2 start
  shift 2
  start=$(now)
  if [ "$(cat "$cache/stamps/$name" 2>/dev/null)" = "$stamp" ]; then
    printf '%-12s up to date (%s)\n' "$name" "$(elapsed "$start")"
    return
  fi
  rm -f "$cache/stamps/$name"
  : >"$cache/logs/$name.log"
  "build_$name" "$@"
  echo "$stamp" >"$cache/stamps/$name"
  printf '%-12s built in %s\n' "$name" "$(elapsed "$start")"
}

cmake_cross() {
  local src=$1 build=$2 log=$3
  shift 3
  rm -rf "$build"
  logged "$log" cmake -S "$src" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_BUILD_TYPE=Release \
    ${launcher:+-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache} "$@"
  logged "$log" cmake --build "$build" -j "$jobs"
  logged "$log" cmake --install "$build"
}

# --- Header-only libraries and zlib: Debian's own files, copied so that a
# cross configure that looks only inside the prefix finds them.
build_headers() {
  local log=$cache/logs/headers.log
  rm -rf "$prefix/include/nlohmann" "$prefix/include/CLI" \
    "$prefix/share/cmake/nlohmann_json" "$prefix/share/cmake/CLI11"
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  logged "$log" cp -a /usr/include/nlohmann /usr/include/CLI "$prefix/include/"
  # Both package configs locate the headers relative to themselves.
  logged "$log" cp -a /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11 "$prefix/share/cmake/"
}

headers_stamp() {
  local v
  v=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev libcli11-dev | tr '\n' ' ')
  echo "$v $(recipe_hash build_headers)"
}

# --- SQLite: the amalgamation is generated natively (needs tclsh), then
# compiled once with the cross compiler into a static library.
SQLITE_OPTIONS=(
  -DSQLITE_THREADSAFE=1
  -DSQLITE_USE_URI=1
  -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5
  -DSQLITE_ENABLE_RTREE=1
  -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
  -DSQLITE_SECURE_DELETE
  -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_MAX_VARIABLE_NUMBER=250000
)

build_sqlite() {
  local src=$1 b=$cache/build/sqlite log=$cache/logs/sqlite.log
  rm -rf "$b"
  mkdir -p "$b"
  cd "$b"
  logged "$log" "$src/configure" --disable-tcl --disable-readline
  logged "$log" make -j "$jobs" sqlite3.c sqlite3.h
  logged "$log" "${launcher[@]}" $host-gcc-posix -O2 -fno-strict-aliasing "${SQLITE_OPTIONS[@]}" \
    -c sqlite3.c -o sqlite3.o
  rm -f libsqlite3.a
  logged "$log" $host-ar rcs libsqlite3.a sqlite3.o
  mkdir -p "$prefix/lib" "$prefix/include"
  install -m 644 libsqlite3.a "$prefix/lib/"
  install -m 644 sqlite3.h "$src/src/sqlite3ext.h" "$prefix/include/"
  cd "$repo"
}

# --- SQLiteCpp: static, on the SQLite above, with its CMake package files.
build_sqlitecpp() {
  local src=$1
  cmake_cross "$src" "$cache/build/sqlitecpp" "$cache/logs/sqlitecpp.log" \
    -DSQLITECPP_INTERNAL_SQLITE=OFF -DBUILD_SHARED_LIBS=OFF \
    -DSQLITECPP_RUN_CPPLINT=OFF -DSQLITECPP_RUN_CPPCHECK=OFF \
    -DSQLITECPP_BUILD_TESTS=OFF -DSQLITECPP_BUILD_EXAMPLES=OFF
}

# --- ICU. A cross build runs ICU's tools on the build machine: Debian's own
# (icu-devtools, the same ICU version) serve, so no native ICU is compiled.
ICU_COMMON_CONFIGURE=(
  --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex
)
ICU_TOOLS=(icupkg pkgdata genccode gencmn genrb gencnval gensprep gennorm2 genbrk gencfu gendict makeconv)

# The build root that the cross build's --with-cross-build names: ICU's
# description of the tools (config/icucross.*) and bin/ with the tools.
build_icu_native() {
  local src=$1 b=$cache/build/icu-native log=$cache/logs/icu_native.log tool found dir
  rm -rf "$b"
  mkdir -p "$b/bin" "$b/lib"
  cd "$b"
  logged "$log" "$src/source/configure" "${ICU_COMMON_CONFIGURE[@]}" --prefix="$b/unused" CC=gcc CXX=g++
  logged "$log" make config/icucross.mk config/icucross.inc
  for tool in "${ICU_TOOLS[@]}"; do
    found=""
    for dir in /usr/bin /usr/sbin; do
      if [ -x "$dir/$tool" ]; then found=$dir/$tool; break; fi
    done
    if [ -z "$found" ]; then
      echo "ICU tool $tool not found (package icu-devtools)" >&2
      exit 1
    fi
    ln -s "$found" "bin/$tool"
  done
  cd "$repo"
}

# The data items the program needs; everything else in ICU's data (locales,
# collation, converters, break rules, ...) is left out. Character properties,
# case mapping, NFC and property names are compiled into the code itself.
ICU_DATA_KEEP=(
  nfkc.nrm
)
# ICU's parts that the program does not call (it uses normalisation, regular
# expressions and character properties): configured out, which leaves most of
# the i18n library uncompiled.
ICU_LEFT_OUT=(UCONFIG_NO_FORMATTING UCONFIG_NO_COLLATION UCONFIG_NO_TRANSLITERATION)

build_icu() {
  local src=$1 native=$cache/build/icu-native b=$cache/build/icu log=$cache/logs/icu.log
  local left_out=() setting
  for setting in "${ICU_LEFT_OUT[@]}"; do left_out+=("-D$setting=1"); done
  rm -rf "$b"
  mkdir -p "$b"
  cd "$b"

  # Trim the prebuilt data archive with the native icupkg before it is packaged.
  local full=$src/source/data/in/icudt72l.dat icupkg=("env" "LD_LIBRARY_PATH=$native/lib" "$native/bin/icupkg")
  "${icupkg[@]}" -l "$full" | sort >all-items.txt
  printf '%s\n' "${ICU_DATA_KEEP[@]}" | sort >keep-items.txt
  comm -23 all-items.txt keep-items.txt >remove-items.txt
  if [ "$(comm -12 all-items.txt keep-items.txt | wc -l)" -ne "${#ICU_DATA_KEEP[@]}" ]; then
    echo "ICU data lacks some of: ${ICU_DATA_KEEP[*]}" >&2
    exit 1
  fi
  logged "$log" "${icupkg[@]}" -r remove-items.txt "$full" "$b/icudt72l.dat"

  logged "$log" "$src/source/configure" "${ICU_COMMON_CONFIGURE[@]}" \
    --host=$host --with-cross-build="$native" --prefix="$prefix" \
    --enable-static --disable-shared --with-data-packaging=static --disable-tools \
    CC="${cc_launch}$host-gcc-posix" CXX="${cc_launch}$host-g++-posix" \
    CFLAGS=-O2 CXXFLAGS=-O2 CPPFLAGS="-DU_STATIC_IMPLEMENTATION ${left_out[*]}"
  logged "$log" make -j "$jobs" ICUDATA_SOURCE_ARCHIVE="$b/icudt72l.dat"
  rm -rf "$prefix/include/unicode"
  # pkgdata installs the packaged data as bin/sicudt.a, where Windows DLLs go,
  # while lib/libsicudt.a gets the empty stub library: put the data in its place.
  mkdir -p "$prefix/bin"
  logged "$log" make install ICUDATA_SOURCE_ARCHIVE="$b/icudt72l.dat"
  install -m 644 lib/sicudt.a "$prefix/lib/libsicudt.a"
  # No tools for the build machine here (icu-config describes the Windows build).
  rm -rf "${prefix:?}/bin" "${prefix:?}/share/man"

  # A static-only ICU: users must see the symbols without dllimport.
  sed -i 's|^#define __UCONFIG_H__$|&\n\n/* This ICU is built as static libraries only. */\n#ifndef U_STATIC_IMPLEMENTATION\n#define U_STATIC_IMPLEMENTATION\n#endif|' \
    "$prefix/include/unicode/uconfig.h"
  grep -q 'ifndef U_STATIC_IMPLEMENTATION' "$prefix/include/unicode/uconfig.h"
  # Users of the headers must see the same parts left out.
  for setting in "${ICU_LEFT_OUT[@]}"; do
    sed -i "s|^#define __UCONFIG_H__\$|&\n#define $setting 1|" "$prefix/include/unicode/uconfig.h"
    grep -q "^#define $setting 1" "$prefix/include/unicode/uconfig.h"
  done
  # MinGW's static ICU is named libsicu*.a; CMake's FindICU expects that
  # prefix only for MSVC, so give it the names it looks for.
  local name
  for name in uc in dt; do
    ln -sf "libsicu$name.a" "$prefix/lib/libicu$name.a"
  done
  cd "$repo"
}

# --- curl: static, Schannel TLS, HTTP and HTTPS only.
build_curl() {
  local src=$1
  cmake_cross "$src" "$cache/build/curl" "$cache/logs/curl.log" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DUSE_WIN32_LDAP=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_UNIX_SOCKETS=OFF -DENABLE_UNICODE=ON -DCURL_ZLIB=ON -DPICKY_COMPILER=OFF
}

# --- libdeflate: static, with its own Makefile (1.14 has no CMake build).
build_libdeflate() {
  local src=$1 b=$cache/build/libdeflate log=$cache/logs/libdeflate.log
  rm -rf "$b"
  cp -a "$src" "$b"
  # On MinGW the Makefile names the static library libdeflatestatic.lib.
  logged "$log" make -C "$b" -j "$jobs" CC="${cc_launch}$host-gcc-posix" AR=$host-ar \
    CFLAGS=-O2 libdeflatestatic.lib
  mkdir -p "$prefix/lib" "$prefix/include"
  install -m 644 "$b/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  install -m 644 "$b/libdeflate.h" "$prefix/include/"
}

# --- lz4: the block library alone (lz4.c), static, with its own Makefile; the
# command-line tool is not needed.
build_lz4() {
  local src=$1 b=$cache/build/lz4 log=$cache/logs/lz4.log
  rm -rf "$b"
  cp -a "$src" "$b"
  logged "$log" make -C "$b/lib" -j "$jobs" CC="${cc_launch}$host-gcc-posix" AR=$host-ar \
    TARGET_OS=Windows_NT CFLAGS=-O2 liblz4.a
  mkdir -p "$prefix/lib" "$prefix/include"
  install -m 644 "$b/lib/liblz4.a" "$prefix/lib/liblz4.a"
  install -m 644 "$b/lib/lz4.h" "$prefix/include/"
}

# --- Qt: Core, Gui and Widgets as DLLs (Qt's LGPL asks for dynamic linking),
# with the Windows platform plugin, the native (vista) style and the ICO
# plugin; everything the window does not use is configured out, which also
# keeps a cold build short. DirectWrite 3's font database goes with Direct2D
# (Qt 6.4's windows plugin needs both or neither; GDI's is the default). The
# C and C++ runtimes are linked into each DLL,
# as into the program, so that only Windows' own DLLs are needed besides.
QT_FEATURES_OFF=(
  sql network dbus opengl vulkan printsupport testlib xml concurrent
  freetype fontconfig jpeg gif tabletevent direct2d directwrite3 icu
  textmarkdownreader textmarkdownwriter pdf
  system_zlib system_png system_harfbuzz system_pcre2 system_doubleconversion
  graphicsview mdiarea calendarwidget datetimeedit dial lcdnumber fontdialog colordialog
  wizard undocommand undostack undogroup undoview splashscreen keysequenceedit
  syntaxhighlighter textodfwriter dockwidget toolbox movie
)
QT_FEATURES_ON=(
  accessibility translation filedialog messagebox png ico harfbuzz
)

build_qt() {
  local src=$1 b=$cache/build/qt log=$cache/logs/qt.log feature features=()
  for feature in "${QT_FEATURES_OFF[@]}"; do features+=("-DFEATURE_$feature=OFF"); done
  for feature in "${QT_FEATURES_ON[@]}"; do features+=("-DFEATURE_$feature=ON"); done
  rm -rf "$b" "$qt_prefix"
  # The bundled HarfBuzz comes with its font subsetter, which nothing in
  # qtbase calls: not compiled.
  sed -i '/^ *src\/hb-subset[a-z0-9-]*\.cc/d' "$src/src/3rdparty/harfbuzz-ng/CMakeLists.txt"
  if grep -q 'hb-subset[a-z0-9-]*\.cc' "$src/src/3rdparty/harfbuzz-ng/CMakeLists.txt"; then
    echo "HarfBuzz's subsetter is still listed in Qt's build" >&2
    exit 1
  fi
  # Host tools (moc, uic, rcc) are Debian's own Qt of the same version.
  logged "$log" cmake -S "$src" -B "$b" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
    -DCMAKE_SHARED_LINKER_FLAGS=-static -DCMAKE_MODULE_LINKER_FLAGS=-static \
    -DINPUT_opengl=no "${features[@]}" \
    ${launcher:+-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache}
  logged "$log" cmake --build "$b" -j "$jobs"
  logged "$log" cmake --install "$b"
  # Only Windows' own DLLs besides Qt's.
  local dll imports
  for dll in "$qt_prefix"/bin/Qt6*.dll "$qt_prefix"/plugins/*/*.dll; do
    imports=$($host-objdump -p "$dll" | awk '/DLL Name:/ { print tolower($3) }')
    if echo "$imports" | grep -Eq '^(lib|zlib)[^ ]*\.dll$'; then
      echo "$dll imports a runtime DLL: $(echo $imports)" >&2
      exit 1
    fi
  done
}

# --- Main.

part headers "$(headers_stamp)"

zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)

v=${source_version[sqlite3]}
src=$(fetch_source sqlite3 "$v")
sqlite_stamp="$v $(recipe_hash build_sqlite) ${SQLITE_OPTIONS[*]}"
part sqlite "$sqlite_stamp" "$src"

v=${source_version[sqlitecpp]}
src=$(fetch_source sqlitecpp "$v")
part sqlitecpp "$v $(recipe_hash build_sqlitecpp cmake_cross) sqlite: $sqlite_stamp" "$src"

v=${source_version[icu]}
src=$(fetch_source icu "$v")
icu_tools=$(dpkg-query -W -f='${Version}' icu-devtools)
if [ "${icu_tools%%-*}" != "${v%%-*}" ]; then
  echo "Debian's ICU tools ($icu_tools) and the ICU source ($v) differ in version" >&2
  exit 1
fi
native_stamp="$v $(recipe_hash build_icu_native) ${ICU_COMMON_CONFIGURE[*]} ${ICU_TOOLS[*]} tools $icu_tools"
part icu_native "$native_stamp" "$src"
part icu "$v $(recipe_hash build_icu) ${ICU_COMMON_CONFIGURE[*]} ${ICU_DATA_KEEP[*]} ${ICU_LEFT_OUT[*]} native: $native_stamp" "$src"

v=${source_version[curl]}
src=$(fetch_source curl "$v")
part curl "$v $(recipe_hash build_curl cmake_cross) zlib $zlib_version" "$src"

v=${source_version[libdeflate]}
src=$(fetch_source libdeflate "$v")
part libdeflate "$v $(recipe_hash build_libdeflate)" "$src"

v=${source_version[lz4]}
src=$(fetch_source lz4 "$v")
part lz4 "$v $(recipe_hash build_lz4)" "$src"

v=${source_version[qt6-base]}
src=$(fetch_source qt6-base "$v")
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev)
if [ "${host_qt%%+*}" != "${v%%+*}" ]; then
  echo "Debian's host Qt ($host_qt) and the Qt source ($v) differ in version" >&2
  exit 1
fi
part qt "$v $(recipe_hash build_qt) ${QT_FEATURES_OFF[*]} ${QT_FEATURES_ON[*]} host $host_qt" "$src"

printf '%-12s %s\n' total "$(elapsed "$total_start")"

# --- Smoke test: a throw-away project that finds every library the way the
# program's own CMakeLists does, built and run under Wine.
run_smoke() {
  local b=$cache/build/smoke log=$cache/logs/smoke.log start
  start=$(now)
  : >"$log"
  rm -rf "$b"
  mkdir -p "$b/project"
  cat >"$b/project/CMakeLists.txt" <<EOF_CMAKE
cmake_minimum_required(VERSION 3.25)
project(deps_smoke C CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(CURL REQUIRED)
add_executable(deps_smoke "$repo/tests/windows/deps_smoke.cpp")
target_compile_options(deps_smoke PRIVATE -Wall -Wextra -Werror)
target_link_libraries(deps_smoke PRIVATE SQLiteCpp SQLite::SQLite3 ICU::i18n ICU::uc ICU::data
  CURL::libcurl ZLIB::ZLIB nlohmann_json::nlohmann_json CLI11::CLI11)
EOF_CMAKE
  logged "$log" cmake -S "$b/project" -B "$b" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix"
  logged "$log" cmake --build "$b" -j "$jobs"

  # Everything linked in: only Windows' own DLLs may be imported.
  local dlls
  dlls=$($host-objdump -p "$b/deps_smoke.exe" | awk '/DLL Name:/ { print tolower($3) }' | sort -u | tr '\n' ' ')
  echo "smoke        imports: $dlls"
  if echo "$dlls" | grep -Eq '(^| )(lib[^ ]*|zlib1|[^ ]*icu[^ ]*|[^ ]*sqlite[^ ]*|[^ ]*curl[^ ]*)\.dll'; then
    echo "deps_smoke.exe imports a DLL that is not part of Windows" >&2
    exit 1
  fi

  export WINEPREFIX=$cache/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
  if [ ! -f "$WINEPREFIX/.tabfinch-ready" ]; then
    rm -rf "$WINEPREFIX"
    logged "$log" wine wineboot -i </dev/null
    logged "$log" wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null
    logged "$log" wineserver -w
    touch "$WINEPREFIX/.tabfinch-ready"
  fi
  local out=$b/deps_smoke.out rc=0
  timeout 300 wine "$b/deps_smoke.exe" </dev/null >"$out" 2>&1 || rc=$?
  wineserver -w || true
  tr -d '\r' <"$out"
  if [ "$rc" -ne 0 ] || ! tr -d '\r' <"$out" | tail -n 1 | grep -Eq '^[1-9][0-9]* passed, 0 failed$'; then
    echo "deps_smoke failed (exit $rc)" >&2
    exit 1
  fi
  printf '%-12s ran in %s\n' smoke "$(elapsed "$start")"
}

if [ "$smoke" = 1 ]; then run_smoke; fi

echo "$prefix"
exit
}
