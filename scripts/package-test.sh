#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian (any error or warning
# fails), installs it with apt, and runs a small job with the installed
# pelvaro-batch. Needs root (or sudo) and no display.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-package
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
PELVARO_SETUP_EXTRA="lintian" bash scripts/setup.sh

# Only what the package installs (the benchmarks are left out): cpack then
# builds nothing more.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELVARO_BUILD_TESTS=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j2 --target pelvaro pelvaro-batch pelvaro-gzipped-docs
rm -f "$build"/pelvaro_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$PWD/$build"/pelvaro_*.deb)
echo "package: $deb"

contents=$(dpkg-deb -c "$deb")
for f in usr/bin/pelvaro usr/bin/pelvaro-batch usr/share/applications/pelvaro.desktop \
  usr/share/icons/hicolor/scalable/apps/pelvaro.svg usr/share/icons/hicolor/48x48/apps/pelvaro.png \
  usr/share/icons/hicolor/256x256/apps/pelvaro.png usr/share/man/man1/pelvaro-batch.1.gz \
  usr/share/man/man1/pelvaro.1.gz usr/share/doc/pelvaro/copyright usr/share/doc/pelvaro/changelog.gz; do
  grep -q " \./$f\$" <<<"$contents" || { echo "package-test: $f missing from the package" >&2; exit 1; }
done

# lintian's own tag display; a warning fails as an error does.
lintian --fail-on error,warning "$deb"

# --reinstall: the same version built again must replace what is installed.
if ! $sudo apt-get install -y -q --reinstall --no-install-recommends "$deb"; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q --reinstall --no-install-recommends "$deb"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A white 32x32 24-bit BMP: 14-byte file header, 40-byte information header, 3072 pixel bytes.
{
  printf 'BM\x36\x0c\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
  printf '\x28\x00\x00\x00\x20\x00\x00\x00\x20\x00\x00\x00\x01\x00\x18\x00'
  printf '\x00\x00\x00\x00\x00\x0c\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00'
  head -c 3072 /dev/zero | tr '\0' '\377'
} >"$work/white.bmp"
printf 'Alice\n\n山田\n' >"$work/names.txt"

header() { head -c "$2" "$1" | od -An -tx1 | tr -d ' \n'; }
for format in bmp png; do
  mkdir "$work/$format"
  env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/pelvaro-batch \
    --image "$work/white.bmp" --names "$work/names.txt" --out "$work/$format" --format "$format"
  for name in Alice 山田; do
    file="$work/$format/$name.$format"
    [ -s "$file" ] || { echo "package-test: $file was not written" >&2; exit 1; }
    case $format in
      bmp) want=424d ;;
      png) want=89504e470d0a1a0a ;;
    esac
    got=$(header "$file" $((${#want} / 2)))
    [ "$got" = "$want" ] || { echo "package-test: $file starts with $got, not $want" >&2; exit 1; }
  done
  count=$(find "$work/$format" -type f | wc -l)
  [ "$count" -eq 2 ] || { echo "package-test: $count files in $work/$format, not 2" >&2; exit 1; }
done

# Minimal images leave out manual pages (dpkg path-exclude); check them only where kept.
if [ -e /usr/share/man/man1/pelvaro-batch.1.gz ] && command -v man >/dev/null; then
  man -w pelvaro-batch
  man -w pelvaro
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/pelvaro.desktop
fi
echo "package-test: passed"
