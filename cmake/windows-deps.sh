#!/usr/bin/env bash
# Cross-builds the Windows dependencies of Ferrolock from Debian's source
# archive with MinGW-w64 (POSIX threads): zlib and OpenSSL's libcrypto as
# static libraries, qtbase (Core, Gui, Widgets, Network over Schannel, the
# Windows platform and style plug-ins) as DLLs.
#
#   cmake/windows-deps.sh            builds what is missing, prints the prefix
#   cmake/windows-deps.sh --prefix   prints the prefix only (exit 1 if not built)
#
# The prefix lives in a cache outside the work tree, keyed by the source
# versions and a hash of this script's and the toolchain file's commands, so a
# change of either builds anew and an unchanged setup is reused at once:
#   ${FERRO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/ferrolock/windows-deps}/<key>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/mingw-w64-x86_64.cmake
cache_root=${FERRO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ferrolock/windows-deps}
jobs=${FERRO_JOBS:-$(nproc)}

log() { echo "windows-deps: $*" >&2; }
sources=$cache_root/sources
mkdir -p "$sources"

# apt-get source needs a deb-src entry of the installed suite.
ensure_deb_src() {
  [[ -z $(apt-cache showsrc zlib 2>/dev/null) ]] || return 0
  local sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  local list=/etc/apt/sources.list.d/ferrolock-deb-src.sources
  log "adding deb-src entries ($list)"
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $sudo tee "${list%.sources}.list" >/dev/null
  fi
  $sudo apt-get update -qq
}

# The newest source version of a package that the archive serves: the index
# may name security updates whose files are not served here. A version once
# fetched (or refused) is remembered, so later runs ask nothing.
resolve_source() {
  local package=$1 version
  for marker in "$sources/$package"_*.ok; do
    [[ -e $marker ]] && { basename "$marker" .ok | sed "s/^${package}_//"; return; }
  done
  [[ ${2:-} == fetch ]] || return 1
  while read -r version; do
    [[ -n $version && ! -e "$sources/${package}_$version.missing" ]] || continue
    local dir=$sources/${package}_$version
    rm -rf "$dir"
    mkdir -p "$dir"
    if (cd "$dir" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
      touch "$dir.ok"
      echo "$version"
      return
    fi
    log "$package $version is not served; trying an older one"
    rm -rf "$dir"
    touch "$dir.missing"
  done < <(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -Vr | uniq)
  log "no source of $package could be fetched"
  return 1
}

source_dir() {
  local package=$1 version=$2 dir
  dir=$sources/${package}_$version
  if [[ -z $(find "$dir" -mindepth 1 -maxdepth 1 -type d 2>/dev/null) ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq "$package=$version" >/dev/null 2>&1)
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
}

mode=fetch
[[ ${1:-} == --prefix ]] && mode=lookup
if [[ $mode == fetch ]]; then
  ensure_deb_src
fi
qt_version=$(resolve_source qt6-base $mode) || { [[ $mode == lookup ]] && exit 1; exit 1; }
openssl_version=$(resolve_source openssl $mode) || exit 1
zlib_version=$(resolve_source zlib $mode) || exit 1
compiler=$(x86_64-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null || echo none)
# Comments and blank lines do not change what is built.
recipe_hash=$(cat "$0" "$toolchain" | grep -v -E '^[[:space:]]*(#|$)' | sha256sum | cut -c1-12)
key="qt-${qt_version}_openssl-${openssl_version}_zlib-${zlib_version}_gcc-${compiler}_${recipe_hash}"
key=${key//[^A-Za-z0-9._+-]/_}
prefix=$cache_root/$key

if [[ $mode == lookup ]]; then
  echo "$prefix"
  [[ -f $prefix/.complete ]]
  exit
fi
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

log "building into $prefix"
work=$cache_root/work-$key
mkdir -p "$work" "$prefix"

# zlib: the static library with its two headers.
if [[ ! -f $prefix/lib/libz.a ]]; then
  src=$(source_dir zlib "$zlib_version")
  log "zlib $zlib_version"
  # Debian's repacked source has no win32 makefile: the library is its 15 C files.
  objects=$work/zlib-objects
  rm -rf "$objects"
  mkdir -p "$objects" "$prefix/lib" "$prefix/include"
  for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
    x86_64-w64-mingw32-gcc-posix -O2 -c "$src/$file.c" -o "$objects/$file.o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libz.a" "$objects"/*.o
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
  rm -rf "$objects"
fi

# OpenSSL: libcrypto alone, static; the programs use SHA-256, HMAC, HKDF,
# PBKDF2 and the random source.
if [[ ! -f $prefix/lib64/libcrypto.a && ! -f $prefix/lib/libcrypto.a ]]; then
  src=$(source_dir openssl "$openssl_version")
  log "OpenSSL $openssl_version"
  build=$work/openssl-build
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" && "$src/Configure" mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
    --prefix="$prefix" --libdir=lib no-shared no-tests no-engine no-module \
    no-legacy no-dso no-ssl no-tls no-dtls no-comp no-ui-console >/dev/null &&
    make -j"$jobs" build_libs >/dev/null && make install_dev >/dev/null)
  rm -rf "$build"
fi

# qtbase: shared, with only what the application uses.
if [[ ! -f $prefix/qt/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake ]]; then
  src=$(source_dir qt6-base "$qt_version")
  log "qtbase $qt_version (about 1,000 steps)"
  build=$work/qtbase-build
  cmake -G Ninja -S "$src" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DFERRO_MINGW_STATIC_RUNTIME=OFF \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_INSTALL_PREFIX="$prefix/qt" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_xml=OFF -DFEATURE_testlib=OFF -DFEATURE_opengl=ON -DFEATURE_vulkan=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=ON \
    -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_zstd=OFF -DFEATURE_fontconfig=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF \
    -DFEATURE_sql_sqlite=OFF -DFEATURE_system_sqlite=OFF >"$work/qtbase-configure.log" 2>&1 ||
    { tail -n 40 "$work/qtbase-configure.log" >&2; exit 1; }
  cmake --build "$build" --parallel "$jobs" >"$work/qtbase-build.log" 2>&1 ||
    { tail -n 40 "$work/qtbase-build.log" >&2; exit 1; }
  cmake --install "$build" >/dev/null
  rm -rf "$build"
fi

touch "$prefix/.complete"
rm -rf "$work"
log "done"
echo "$prefix"
