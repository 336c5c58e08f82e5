#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# Safe to run again: it only asks apt for what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  qt6-translations-l10n
  libpng-dev libjpeg62-turbo-dev zlib1g-dev libacl1-dev
  libgtest-dev xfsprogs btrfs-progs
  fonts-noto-cjk fonts-dejavu-core fonts-wine
  parallel desktop-file-utils
  xvfb xauth
)
if [ "${PELVARO_SETUP_EXTRA:-}" != "" ]; then
  read -r -a extra <<<"$PELVARO_SETUP_EXTRA"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A font cache that a process wrote while it could not read the fonts (short of
# memory, say) hides them from every later process; the tests need these faces.
if ! fc-list : family | grep -q "DejaVu Sans" || ! fc-list : family | grep -q "Noto Sans CJK JP"; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo fc-cache -f
fi
