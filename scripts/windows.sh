#!/usr/bin/env bash
# Pelvaro for 64-bit Windows, cross-built with Debian's MinGW-w64 against a Qt
# built from Debian's own qt6-base source; then every test program under Wine,
# the zip and the installer, and the end-to-end checks. Exits non-zero when a
# build, a test or a check fails.
#   bash scripts/windows.sh [BUILD_DIR] [gtest arguments...]   (default build-windows)
#
# Qt, libpng, libjpeg-turbo and GoogleTest are built once per machine into
# ${PELVARO_CACHE:-$HOME/.cache/pelvaro}, each in a folder named by a key over
# what it is built from (the source's version, the compiler, the options and the
# text of the function below that builds it). Each is built in a temporary
# folder and renamed into place when whole, so an interrupted build is never
# taken for a finished one.
#   PELVARO_JOBS                parallel jobs (default: the machine's cores)
#   PELVARO_WINDOWS_STEPS       what to do after the build (default: "tests package e2e")
#   PELVARO_WINDOWS_ONLY_DEPS   set: build the cache only, then stop
#   PELVARO_LINUX_BATCH         the Linux tool the files are compared with (build/pelvaro-batch)
#   PELVARO_WINDOWS_SCREENSHOT  a file for a screenshot of the installed window (ImageMagick)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
root="$PWD"
dir="${1:-build-windows}"
shift || true
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
steps="${PELVARO_WINDOWS_STEPS:-tests package e2e}"

triple=x86_64-w64-mingw32
sysroot="/usr/$triple"
toolchain="$root/cmake/MinGW.cmake"
zlib=(-DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include")
cache="${PELVARO_CACHE:-$HOME/.cache/pelvaro}"
jobs="${PELVARO_JOBS:-$(nproc)}"
start=$SECONDS
say() { echo "windows: $* ($((SECONDS - start)) s)"; }

PELVARO_SETUP_EXTRA="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev nsis zip
  xvfb xdotool qt6-translations-l10n fonts-dejavu-core fonts-noto-cjk fonts-wine" \
  bash scripts/setup.sh
mkdir -p "$cache"
compiler="$("$triple-g++-posix" --version | head -1)"

# A private apt configuration (its own deb-src list for bookworm, its own state
# and cache) under WORK, so the machine's sources are never touched.
private_apt() { # private_apt WORK: sets apt_private
  local apt="$1/apt" list keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mkdir -p "$apt/etc/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial"
  : >"$apt/state/status"
  list="$apt/etc/sources.list"
  {
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main"
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main"
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main"
  } >"$list"
  apt_private=(-o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts="$apt/etc/sources.list.d"
    -o Dir::State="$apt/state" -o Dir::State::status="$apt/state/status"
    -o Dir::Cache="$apt/cache" -o APT::Sandbox::User="$(id -un)" -q)
  apt-get "${apt_private[@]}" update >/dev/null
}

# Debian's source of PACKAGE=VERSION, unpacked with its patches into WORK/src;
# prints the folder.
fetch_source() { # fetch_source WORK PACKAGE VERSION
  local work="$1" pkg="$2" version="$3"
  mkdir -p "$work/src"
  (cd "$work/src" && apt-get "${apt_private[@]}" source "$pkg=$version" >/dev/null 2>&1) || {
    echo "windows: the source of $pkg $version could not be fetched" >&2
    return 1
  }
  find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -1
}

# The Linux build's version of PACKAGE first, then the archive's, newest first:
# a mirror may list a version it no longer carries.
fetch_newest() { # fetch_newest WORK PACKAGE
  local version
  for version in $(sed -n "s/^$2=//p" <<<"$library_versions") \
    $(apt-cache "${apt_private[@]}" showsrc "$2" | sed -n 's/^Version: //p' | sort -rV); do
    fetch_source "$1" "$2" "$version" 2>/dev/null && echo "windows: $2 $version" >&2 && return
  done
  echo "windows: no source of $2 could be fetched" >&2
  return 1
}

cross_cmake() { # cross_cmake PREFIX SOURCE BUILD [cmake arguments...]
  local prefix="$1" src="$2" build="$3"
  shift 3
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DPELVARO_WINDOWS_PREFIX="$prefix" \
    -Wno-dev "$@" >/dev/null
}

# Builds with BUILDER into CACHE/NAME-KEY unless it is there, and sets $built to
# it: in a temporary folder beside it, renamed into place only when whole.
pending=""
trap '[ -z "$pending" ] || rm -rf "$pending"' EXIT
cached() { # cached NAME KEY BUILDER
  built="$cache/$1-$2"
  if [ ! -d "$built" ]; then
    pending="$(mktemp -d "$cache/.$1-$2.XXXXXX")"
    "$3" "$pending/prefix" "$pending/work"
    # Another run may have finished the same key meanwhile: keep the first.
    mv -T "$pending/prefix" "$built" 2>/dev/null || true
    rm -rf "$pending"
    pending=""
  fi
}

key_of() { printf '%s\n' "$@" | sha256sum | cut -c1-16; }

# libpng, libjpeg-turbo (static, at the versions the Linux build links) and
# GoogleTest (from libgtest-dev). Only the static libraries: their tools and test
# programs are not needed. No SIMD (no nasm): the integer DCT gives the same
# bytes with or without it.
library_versions="$(dpkg-query -W -f='${source:Package}=${source:Version}\n' libpng-dev libjpeg62-turbo-dev)"
build_libraries() { # build_libraries PREFIX WORK
  local prefix="$1" work="$2" jpeg png
  private_apt "$work"
  mkdir -p "$prefix/include" "$prefix/lib"
  jpeg="$(fetch_newest "$work" libjpeg-turbo)"
  png="$(fetch_newest "$work" libpng1.6)"
  cross_cmake "$prefix" "$jpeg" "$work/build/jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
  ninja -C "$work/build/jpeg" -j"$jobs" jpeg-static >/dev/null
  cp "$work/build/jpeg/libjpeg.a" "$prefix/lib/"
  cp "$jpeg"/{jpeglib.h,jmorecfg.h,jerror.h} "$work/build/jpeg/jconfig.h" "$prefix/include/"
  cross_cmake "$prefix" "$png" "$work/build/png" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF "${zlib[@]}"
  ninja -C "$work/build/png" -j"$jobs" png_static >/dev/null
  cp "$(find "$work/build/png" -maxdepth 1 -name 'libpng*.a' | head -1)" "$prefix/lib/libpng.a"
  cp "$png"/{png.h,pngconf.h} "$work/build/png/pnglibconf.h" "$prefix/include/"
  cross_cmake "$prefix" /usr/src/googletest "$work/build/gtest" -DBUILD_GMOCK=OFF
  ninja -C "$work/build/gtest" -j"$jobs" install >/dev/null
}

# Qt Core, Gui and Widgets, shared, from Debian's qt6-base at the version the
# Linux build links, with the windows and offscreen platforms and Qt's bundled
# FreeType, HarfBuzz, libpng, libjpeg, zlib, PCRE2 and double-conversion.
qt_version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
qt_options=(
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_network=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF
  # Debian's source has no wintab.h.
  -DFEATURE_tabletevent=OFF
  # The features alone still leave dynamic OpenGL on.
  -DINPUT_opengl=no
)
for lib in freetype harfbuzz png jpeg pcre2 doubleconversion; do
  qt_options+=(-DFEATURE_$lib=ON -DFEATURE_system_$lib=OFF)
done
qt_options+=(-DFEATURE_system_zlib=OFF) # zlib is always there; only whose copy is a choice
build_qt() { # build_qt PREFIX WORK
  local prefix="$1" work="$2" src
  private_apt "$work"
  src="$(fetch_source "$work" qt6-base "$qt_version")"
  # The install prefix is the final folder; the files are staged and moved.
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt_final" -Wno-dev "${qt_options[@]}" \
    >"$work/configure.log"
  ninja -C "$work/build" -j"$jobs" >"$work/build.log"
  DESTDIR="$work/stage" cmake --install "$work/build" >/dev/null
  mv -T "$work/stage$qt_final" "$prefix"
  # The licences the package must carry: Qt's own and those of the copies it
  # bundles.
  mkdir -p "$prefix/licenses/3rdparty"
  cp "$src"/LICENSES/*.txt "$prefix/licenses/"
  local lib
  for lib in freetype harfbuzz-ng libpng libjpeg pcre2 zlib double-conversion; do
    mkdir -p "$prefix/licenses/3rdparty/$lib"
    find "$src/src/3rdparty/$lib" -maxdepth 1 -type f \( -iname '*licen[cs]e*' -o -iname 'copying*' \
      -o -iname 'copyright*' -o -name qt_attribution.json \) -exec cp {} "$prefix/licenses/3rdparty/$lib/" \;
  done
}

libraries_key="$(key_of "$library_versions" "$compiler" "$(cat "$toolchain")" \
  "$(declare -f build_libraries cross_cmake fetch_source fetch_newest)")"
qt_key="$(key_of "$qt_version" "$compiler" "$(cat "$toolchain")" "${qt_options[@]}" \
  "$(declare -f build_qt fetch_source)")"
qt_final="$cache/qt6-windows-$qt_key"

[ -d "$cache/windows-libraries-$libraries_key" ] ||
  say "building libpng, libjpeg-turbo and GoogleTest into $cache/windows-libraries-$libraries_key"
cached windows-libraries "$libraries_key" build_libraries
libraries="$built"
say "libraries ready"
[ -d "$qt_final" ] || say "building Qt $qt_version into $qt_final (about 2,100 CPU-seconds)"
cached qt6-windows "$qt_key" build_qt
qt="$built"
say "Qt ready"

[ "${PELVARO_WINDOWS_ONLY_DEPS:-}" = "" ] || exit 0

# Pelvaro and its tests, against that Qt (its toolchain file loads ours). A
# build folder made against another Qt starts afresh.
build="$dir/build"
if [ "$(cat "$build/.pelvaro-qt" 2>/dev/null)" != "$qt" ]; then
  rm -rf "$build"
  mkdir -p "$build"
  echo "$qt" >"$build/.pelvaro-qt"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DPELVARO_WINDOWS_PREFIX="$libraries" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${zlib[@]}" -Wno-dev >/dev/null
ninja -C "$build" -j"$jobs" pelvaro pelvaro-batch windows-tests
say "Pelvaro and its tests built"

# What the programs load at run time, laid out as Qt looks for it with its DLLs
# beside the program (the program's folder is then Qt's prefix): the DLLs,
# plugins/, translations/ and lib/fonts (the fallback faces of
# stamp::kBundledFaces, Debian's files). Copied, or linked for the build's own
# folders.
runtime=(
  "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll"
  "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)"
  "$("$triple-g++-posix" -print-file-name=libgcc_s_seh-1.dll)"
  "$sysroot/lib/libwinpthread-1.dll"
)
plugins=(platforms/qwindows.dll platforms/qoffscreen.dll imageformats/qjpeg.dll
  styles/qwindowsvistastyle.dll)
fonts=(/usr/share/fonts/truetype/dejavu/DejaVuSans{,-Bold,-Oblique,-BoldOblique}.ttf
  /usr/share/fonts/opentype/noto/NotoSansCJK-{Regular,Bold}.ttc)
deploy() { # deploy FOLDER cp|link
  local to="$1" put=(cp -f) plugin
  [ "$2" = cp ] || put=(ln -sf)
  mkdir -p "$to/plugins/platforms" "$to/plugins/imageformats" "$to/plugins/styles" \
    "$to/translations" "$to/lib/fonts"
  "${put[@]}" "${runtime[@]}" "$to/"
  for plugin in "${plugins[@]}"; do
    "${put[@]}" "$qt/plugins/$plugin" "$to/plugins/$plugin"
  done
  "${put[@]}" /usr/share/qt6/translations/qtbase_ja.qm "$to/translations/"
  "${put[@]}" "${fonts[@]}" "$to/lib/fonts/"
}
deploy "$build" link
deploy "$build/tests" link

wineserver="$(command -v wineserver64 || echo /usr/lib/wine/wineserver64)"
# No debugger on a crash: it would wait for a user, and keep Wine running.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
prefixes=()
temps=()
xvfb=""
finish() {
  local p
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  for p in "${prefixes[@]}"; do
    WINEPREFIX="$p" "$wineserver" -k 2>/dev/null || true
    rm -rf "$p"
  done
  for p in "${temps[@]}"; do rm -rf "$p"; done
  [ -z "$pending" ] || rm -rf "$pending"
}
trap finish EXIT

# Debian's wine64 comes without Wine's preloader, which keeps the addresses
# Windows fixes (the shared user data at 0x7ffe0000) free of the loader's own
# mappings. With the address space randomised, a start now and then fails
# ("failed to map the shared user data"), the tests' child processes' too. Without
# randomisation the layout is the same each time; every process Wine starts
# inherits that.
wine_loader="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wine="$wine_loader"
if setarch -R true 2>/dev/null; then
  wine_dir="$(mktemp -d "${TMPDIR:-/tmp}/pelvaro-wine-loader.XXXXXX")"
  temps+=("$wine_dir")
  wine="$wine_dir/wine64"
  printf '#!/bin/sh\nexec setarch -R %q "$@"\n' "$wine_loader" >"$wine"
  chmod +x "$wine"
else
  echo "windows: address randomisation cannot be turned off here, so a Wine start may fail" >&2
fi
# A fresh Wine prefix, headless and quiet, removed at the end; with Tahoma
# installed as Windows has it (Wine's own list has none): the file in
# Windows\Fonts and its entry in the registry's list of fonts, where Qt's
# FreeType engine on the windows platform finds each face's file.
new_prefix() {
  WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/pelvaro-wine.XXXXXX")"
  export WINEPREFIX
  prefixes+=("$WINEPREFIX")
  "$wine" wineboot --init >/dev/null 2>&1
  "$wineserver" -w
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/tahoma.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' /v 'Tahoma (TrueType)' \
    /t REG_SZ /d tahoma.ttf /f >/dev/null 2>&1
  "$wineserver" -w
}

# A program that does not end within its time fails, rather than holding the
# run: under Wine a process can hang at exit (see the README).
limited() { # limited SECONDS COMMAND...
  local seconds="$1" code=0
  shift
  timeout --kill-after=10 "$seconds" "$@" || code=$?
  [ "$code" -ne 124 ] && [ "$code" -ne 137 ] ||
    echo "windows: $(basename "${2:-$1}") did not end within $seconds s" >&2
  return "$code"
}

status=0
if [[ " $steps " == *" tests "* ]]; then
  new_prefix
  # One row of the window's tests draws in DejaVu Sans Mono.
  cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  say "Wine prefix made"
  # Wine passes no QT_ variable in; WINEQT_ ones arrive as QT_.
  export WINEQT_QPA_PLATFORM=offscreen
  while read -r program; do
    echo "== $(basename "$program") under Wine"
    # From the source tree, so the fixtures' path (a Unix path, drive Z: under Wine) resolves.
    (cd "$root" && limited 900 "$wine" "$program" --gtest_brief=1 "$@" </dev/null) || status=1
  done <"$build/windows-tests.txt"
  unset WINEQT_QPA_PLATFORM
  say "tests run"
fi

# The package: build-windows/pelvaro-<version>-windows-x64.zip with one folder
# Pelvaro/, and the installer made from the same folder.
version="$(sed -n 's/^project(Pelvaro VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
zip_file="$dir/pelvaro-$version-windows-x64.zip"
setup_file="$dir/pelvaro-$version-windows-x64-setup.exe"
if [[ " $steps " == *" package "* ]]; then
  stage="$dir/package"
  pkg="$stage/Pelvaro"
  rm -rf "$stage"
  mkdir -p "$pkg/licenses/Qt"
  "$triple-strip" -o "$pkg/Pelvaro.exe" "$build/Pelvaro.exe"
  "$triple-strip" -o "$pkg/pelvaro-batch.exe" "$build/pelvaro-batch.exe"
  deploy "$pkg" cp
  # Debian's MinGW runtime keeps its symbols (libstdc++ alone is 23 MB with them).
  find "$pkg" -name '*.dll' -exec "$triple-strip" --strip-unneeded {} +
  cp "$root/data/windows/README.txt" "$pkg/"
  # Every licence: Pelvaro's own, Qt's with where its source is, the copies Qt
  # bundles (FreeType, HarfBuzz, libpng, libjpeg, PCRE2, zlib, double-conversion),
  # the libraries the programs link (libpng, libjpeg-turbo, zlib, the MinGW
  # runtime) and the fonts, as Debian ships them.
  cp "$root/data/copyright" "$pkg/licenses/Pelvaro.txt"
  cp -r "$qt/licenses/." "$pkg/licenses/Qt/"
  cat >"$pkg/licenses/Qt/SOURCE.txt" <<NOTE
Qt $(sed 's/+.*//' <<<"$qt_version") (Qt6Core, Qt6Gui, Qt6Widgets and the plugins in plugins\\) is
used under the GNU Lesser General Public License version 3 (LGPL-3.0-only.txt,
with GPL-3.0-only.txt, which it extends). It was built unchanged from Debian's
source package qt6-base $qt_version:
  https://deb.debian.org/debian/pool/main/q/qt6-base/
  https://sources.debian.org/src/qt6-base/$qt_version/
with MinGW-w64 ($compiler) and these options:
  ${qt_options[*]}
Pelvaro's scripts/windows.sh builds it so. You may replace these DLLs with your
own build of the same Qt version. The licences of the libraries Qt bundles are
in 3rdparty\\.
NOTE
  for doc in libpng-dev:libpng libjpeg62-turbo:libjpeg-turbo libz-mingw-w64:zlib \
    gcc-mingw-w64-x86-64-posix-runtime:MinGW-runtime-libstdc++-libgcc \
    mingw-w64-x86-64-dev:MinGW-runtime-winpthreads fonts-dejavu-core:DejaVu-fonts \
    fonts-noto-cjk:Noto-CJK-fonts; do
    cp "/usr/share/doc/${doc%%:*}/copyright" "$pkg/licenses/${doc#*:}.txt"
  done
  for licence in GPL-3 LGPL-3; do
    cp "/usr/share/common-licenses/$licence" "$pkg/licenses/$licence.txt"
  done
  rm -f "$zip_file"
  (cd "$stage" && zip -qr -X "$zip_file" Pelvaro)
  say "$(basename "$zip_file"): $(du -m "$zip_file" | cut -f1) MB"

  # The installer's lists of files: what it installs, and exactly that to remove.
  (
    cd "$pkg"
    find . -type d | sort | while read -r d; do
      d="${d#.}"
      echo "SetOutPath \"\$INSTDIR${d//\//\\}\""
      find ".$d" -maxdepth 1 -type f | sort | while read -r f; do echo "File \"$pkg/${f#./}\""; done
    done >"$stage/files.nsh"
    find . -type f | sort | while read -r f; do
      f="${f#./}"
      echo "Delete \"\$INSTDIR\\${f//\//\\}\""
    done >"$stage/unfiles.nsh"
    find . -mindepth 1 -type d | sort -r | while read -r d; do
      d="${d#./}"
      echo "RMDir \"\$INSTDIR\\${d//\//\\}\""
    done >>"$stage/unfiles.nsh"
  )
  cp "$root/data/windows/pelvaro.ico" "$stage/"
  makensis -V2 -DSOURCE="$pkg" -DOUTFILE="$setup_file" -DVERSION="$version" \
    -DFILES="$stage/files.nsh" -DUNFILES="$stage/unfiles.nsh" "$root/data/windows/pelvaro.nsi"
  say "$(basename "$setup_file"): $(du -m "$setup_file" | cut -f1) MB"
fi

# End to end, as a user would: the installer silently into a fresh prefix; the
# installed tool on a fixed picture with Latin, accented and Japanese names in
# every format, its files the same bytes as the Linux build's; the installed
# window shown under Xvfb on the windows platform.
if [[ " $steps " == *" e2e "* ]]; then
  linux_batch="${PELVARO_LINUX_BATCH:-$root/build/pelvaro-batch}"
  [ -x "$linux_batch" ] || bash "$root/scripts/build.sh" "$(dirname "$linux_batch")"
  new_prefix
  limited 300 "$wine" "$setup_file" /S
  "$wineserver" -w
  user="$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -1)"
  installed="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Pelvaro"
  for f in Pelvaro.exe pelvaro-batch.exe uninstall.exe; do
    [ -f "$installed/$f" ] || { echo "windows: the installer put no $f in $installed" >&2; exit 1; }
  done
  [ -f "$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Pelvaro.lnk" ] ||
    { echo "windows: the installer made no Start-menu entry" >&2; exit 1; }
  "$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelvaro' /v UninstallString \
    >/dev/null 2>&1 || { echo "windows: the installer left no entry in the list of apps" >&2; exit 1; }
  say "installed silently"

  e2e="$(mktemp -d "${TMPDIR:-/tmp}/pelvaro-e2e.XXXXXX")"
  temps+=("$e2e")
  printf 'Alice\nÉmile Zoë\n山田太郎\n' >"$e2e/names.txt"
  picture="$root/data/icons/pelvaro-256.png"
  compared=0
  for format in bmp jpeg png; do
    mkdir -p "$e2e/linux-$format" "$e2e/windows-$format 出力"
    QT_QPA_PLATFORM=offscreen "$linux_batch" --image "$picture" --names "$e2e/names.txt" \
      --out "$e2e/linux-$format" --format "$format" >/dev/null
    # Several workers, so that their ends are checked too: Wine reports a crash
    # at exit on standard error, whatever the exit status says.
    (cd "$e2e" && limited 300 "$wine" "$installed/pelvaro-batch.exe" --image "$picture" --names names.txt \
      --out "windows-$format 出力" --format "$format" --jobs 4 </dev/null >/dev/null 2>"$e2e/err") ||
      { echo "windows: the installed pelvaro-batch.exe failed ($format)" >&2; status=1; }
    if grep -q "Unhandled" "$e2e/err"; then
      echo "windows: the installed pelvaro-batch.exe crashed ($format): $(grep -m1 Unhandled "$e2e/err")" >&2
      status=1
    fi
    for file in "$e2e/linux-$format"/*; do
      if cmp -s "$file" "$e2e/windows-$format 出力/$(basename "$file")"; then
        compared=$((compared + 1))
      else
        echo "windows: $(basename "$file") ($format) differs from the Linux build's" >&2
        status=1
      fi
    done
  done
  [ "$compared" -eq 9 ] || status=1
  say "installed pelvaro-batch.exe: $compared of 9 files the same bytes as Linux's"
  # A drive's root as the output folder, as the folder browser gives it.
  (cd "$e2e" && limited 300 "$wine" "$installed/pelvaro-batch.exe" --image "$picture" \
    --names names.txt --out 'C:\' --format png </dev/null >/dev/null 2>&1) || status=1
  if cmp -s "$e2e/linux-png/山田太郎.png" "$WINEPREFIX/drive_c/山田太郎.png"; then
    say "installed pelvaro-batch.exe wrote into C:\\"
  else
    echo "windows: the installed pelvaro-batch.exe wrote no 山田太郎.png into C:\\" >&2
    status=1
  fi

  # The installed window finds Qt's Japanese texts beside it (it says so on
  # standard error when it does not); offscreen, ended after a few seconds.
  WINEQT_QPA_PLATFORM=offscreen timeout 15 "$wine" "$installed/Pelvaro.exe" </dev/null \
    >/dev/null 2>"$e2e/window-err" || true
  "$wineserver" -k 2>/dev/null || true
  if grep -q "qtbase_ja.qm" "$e2e/window-err"; then
    echo "windows: $(grep -m1 qtbase_ja.qm "$e2e/window-err")" >&2
    status=1
  fi

  # The window on the windows platform (it asks for the FreeType engine itself),
  # in a Wine started afresh with the display: one started without it would
  # show the window nowhere.
  "$wineserver" -w
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$e2e/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    [ ! -s "$e2e/display" ] || break
    sleep 0.1
  done
  export DISPLAY=":$(cat "$e2e/display")"
  "$wine" "$installed/Pelvaro.exe" >/dev/null 2>&1 &
  shown=""
  for _ in $(seq 120); do
    shown="$(xdotool search --name '^Pelvaro$' 2>/dev/null | head -1)" && [ -n "$shown" ] && break
    sleep 0.5
  done
  if [ -n "$shown" ]; then
    say "installed Pelvaro.exe showed its window"
    [ -z "${PELVARO_WINDOWS_SCREENSHOT:-}" ] || import -window root "$PELVARO_WINDOWS_SCREENSHOT"
  else
    echo "windows: the installed Pelvaro.exe showed no window titled Pelvaro" >&2
    status=1
  fi
  "$wineserver" -k 2>/dev/null || true
  limited 300 "$wine" "$installed/uninstall.exe" /S
  "$wineserver" -w
  [ ! -e "$installed/Pelvaro.exe" ] || { echo "windows: the uninstaller left the programs" >&2; status=1; }
  unset DISPLAY
fi
say "done"
exit $status
