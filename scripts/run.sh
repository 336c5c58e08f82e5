#!/usr/bin/env bash
# Set-up, build, then start the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found; starting under Xvfb is possible with: xvfb-run build/pelvaro" >&2
fi
exec build/pelvaro
