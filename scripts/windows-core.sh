#!/usr/bin/env bash
# The core (picture/, save/ and their tests) cross-built for 64-bit Windows with
# Debian's MinGW-w64, then run under Wine in a fresh prefix. Exits non-zero when
# a build or any test fails.
#   bash scripts/windows-core.sh [BUILD_DIR] [gtest arguments...]   (default build-windows)
#
# libpng and libjpeg-turbo come from Debian's own sources (apt-get source through a
# private apt configuration under BUILD_DIR; the machine's sources are not touched),
# GoogleTest from /usr/src/googletest. The three are built once, static, into
# BUILD_DIR/deps/prefix and reused while this script's recipe is unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
dir="${1:-build-windows}"
shift || true
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

triple=x86_64-w64-mingw32
sysroot="/usr/$triple"
toolchain="$root/cmake/MinGW.cmake"
zlib=(-DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include")
deps="$dir/deps"
prefix="$deps/prefix"
jobs="${PELVARO_JOBS:-2}"

PELVARO_SETUP_EXTRA="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev" \
  bash scripts/setup.sh

# What the prefix was built from: the recipe's number (raise it when the
# libraries' build below changes), the toolchain file, the compiler and the
# Debian versions of the sources. Any change rebuilds the three libraries.
libraries_recipe=1
recipe="$(echo "$libraries_recipe"; cat "$toolchain"; "$triple-g++-posix" --version | head -1
  dpkg-query -W -f='${Version}\n' libgtest-dev libz-mingw-w64-dev libpng-dev libjpeg62-turbo-dev)"
recipe_hash="$(printf '%s' "$recipe" | sha256sum | cut -c1-16)"

# Debian's source of PACKAGE at the version the Linux build links (or the newest
# the archive still has), unpacked with its patches into deps/src.
fetch_sources() {
  local apt="$deps/apt" list
  rm -rf "$apt" "$deps/src"
  mkdir -p "$apt/etc/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial" \
    "$deps/src"
  : >"$apt/state/status"
  list="$apt/etc/sources.list"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main"
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main"
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main"
  } >"$list"
  apt_private=(-o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts="$apt/etc/sources.list.d"
    -o Dir::State="$apt/state" -o Dir::State::status="$apt/state/status"
    -o Dir::Cache="$apt/cache" -o APT::Sandbox::User="$(id -un)" -q)
  apt-get "${apt_private[@]}" update >/dev/null
  local pkg dev version
  for pkg in libpng1.6:libpng-dev libjpeg-turbo:libjpeg62-turbo-dev; do
    dev="${pkg#*:}"
    pkg="${pkg%%:*}"
    # The Linux build's version first, then the archive's, newest first: a mirror
    # may list a version it does not (yet) carry.
    if ! for version in "$(dpkg-query -W -f='${source:Version}' "$dev")" \
      $(apt-cache "${apt_private[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rV); do
      (cd "$deps/src" && apt-get "${apt_private[@]}" source "$pkg=$version" >/dev/null 2>&1) &&
        echo "windows-core: $pkg $version" && break
      false
    done; then
      echo "windows-core: no source of $pkg could be fetched" >&2
      return 1
    fi
  done
}

cross_cmake() { # cross_cmake SOURCE BUILD [cmake arguments...]
  local src="$1" build="$2"
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DPELVARO_WINDOWS_PREFIX="$prefix" \
    -Wno-dev "$@" >/dev/null
}

# Each library once per recipe; a library already built is kept.
built() { [ -e "$prefix/.built-$1-$recipe_hash" ]; }
mark_built() { touch "$prefix/.built-$1-$recipe_hash"; }

build_libraries() {
  if ! ls "$prefix"/.built-*-"$recipe_hash" >/dev/null 2>&1; then
    rm -rf "$prefix" "$deps/build"
  fi
  mkdir -p "$prefix/include" "$prefix/lib"
  if ! built jpeg || ! built png; then
    fetch_sources
  fi
  local jpeg png
  jpeg="$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' 2>/dev/null | head -1)"
  png="$(find "$deps/src" -maxdepth 1 -type d -name 'libpng1.6-*' 2>/dev/null | head -1)"

  # Only the static libraries: the command-line tools and test programs of the
  # two are not needed and would double the time. No SIMD (no nasm): the
  # integer DCT gives the same bytes with or without it.
  if ! built jpeg; then
    cross_cmake "$jpeg" "$deps/build/jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
      -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
    ninja -C "$deps/build/jpeg" -j"$jobs" jpeg-static >/dev/null
    cp "$deps/build/jpeg/libjpeg.a" "$prefix/lib/"
    cp "$jpeg"/{jpeglib.h,jmorecfg.h,jerror.h} "$deps/build/jpeg/jconfig.h" "$prefix/include/"
    mark_built jpeg
  fi
  if ! built png; then
    cross_cmake "$png" "$deps/build/png" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
      -DPNG_EXECUTABLES=OFF "${zlib[@]}"
    ninja -C "$deps/build/png" -j"$jobs" png_static >/dev/null
    cp "$(find "$deps/build/png" -maxdepth 1 -name 'libpng*.a' | head -1)" "$prefix/lib/libpng.a"
    cp "$png"/{png.h,pngconf.h} "$deps/build/png/pnglibconf.h" "$prefix/include/"
    mark_built png
  fi
  if ! built gtest; then
    cross_cmake /usr/src/googletest "$deps/build/gtest" -DBUILD_GMOCK=OFF
    ninja -C "$deps/build/gtest" -j"$jobs" install >/dev/null
    mark_built gtest
  fi
}

start=$SECONDS
if ! built jpeg || ! built png || ! built gtest; then
  echo "windows-core: building libpng, libjpeg-turbo and GoogleTest for Windows"
  build_libraries
  echo "windows-core: libraries built in $((SECONDS - start)) s"
fi

core="$dir/core"
cross_cmake "$root" "$core" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVARO_BUILD_APP=OFF "${zlib[@]}"
ninja -C "$core" -j"$jobs" windows-core-tests
echo "windows-core: built after $((SECONDS - start)) s"

# A fresh Wine prefix for every run, headless and quiet, removed at the end.
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver64 || echo /usr/lib/wine/wineserver64)"
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/pelvaro-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1
echo "windows-core: Wine prefix made after $((SECONDS - start)) s"

status=0
while read -r program; do
  echo "== $(basename "$program") under Wine"
  # From the source tree, so the fixtures' path (a Unix path, drive Z: under Wine) resolves.
  (cd "$root" && "$wine" "$program" --gtest_brief=1 "$@" </dev/null) || status=1
done <"$core/windows-core-tests.txt"
exit $status
