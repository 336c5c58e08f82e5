#!/usr/bin/env bash
# Screenshots of the window and its dialogs under Xvfb, driven with the keyboard:
# the open dialog, the main window with a picture and names, the font dialog, the
# folder browser, the error box for a long path, the marked names with a tooltip
# and the progress dialog while a large picture is prepared. Usage: bash scripts/screenshots.sh [OUT_DIR] [SCALE]
# (defaults: /work/screens, 1.5). Needs a built build/pelvaro.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-/work/screens}")"
scale="${2:-1.5}"
PELVARO_SETUP_EXTRA="xvfb xdotool imagemagick" bash scripts/setup.sh
mkdir -p "$out"
program="$PWD/build/pelvaro"
[ -x "$program" ] || { echo "build/pelvaro is missing: bash scripts/build.sh build" >&2; exit 1; }

work="$(mktemp -d)"
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A picture and a few more files for the dialogs to list.
convert -size 900x520 gradient:'#3a6ea5-#f0c27b' -fill white -draw 'circle 700,260 700,120' \
  "$work/photo.png"
convert "$work/photo.png" -quality 90 "$work/photo.jpg"
convert -size 320x200 plasma:fractal "$work/small.bmp"
mkdir -p "$work/出力"

# Xvfb picks a free display number and writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"

shot() { sleep "${2:-1.2}"; import -window root "$out/$1.png"; echo "$out/$1.png"; }
key() { xdotool key --delay 80 "$@"; sleep 0.3; }
focus_top() { # the newest window with this title gets the keyboard
  local id
  id="$(xdotool search --sync --onlyvisible --name "$1" | tail -1)"
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
}

# A Japanese desktop where the system has its locale.
lang=C.UTF-8
locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' && lang=ja_JP.UTF-8
(cd "$work" && QT_SCALE_FACTOR="$scale" LANG="$lang" exec "$program") &
app=$!
focus_top '^Pelvaro$'
sleep 1

# Names, typed into the names list (it has the focus at start).
for name in Alice Bob Carol; do
  xdotool type --delay 60 "$name"
  key Return
done

# "画像読み込み": Tab to it, Enter opens the open dialog.
key Tab Return
focus_top 'Open|開く|photo|'"$(basename "$work")" || true
xdotool type --delay 40 small.bmp # selects it in the list: the pane previews it
shot open-dialog
key ctrl+a
xdotool type --delay 20 "$work/photo.png"
key Return
shot main-window-scale-"$scale"

# "フォント" is next in the tab order.
focus_top '^Pelvaro$'
key Tab Return
focus_top 'フォント'
shot font-dialog
key Escape

# "参照": past the folder field.
focus_top '^Pelvaro$'
key Tab Tab Return
focus_top '出力先'
shot folder-browser
key Escape

# The error box for a long path: a missing file typed into the open dialog.
focus_top '^Pelvaro$'
key shift+Tab shift+Tab shift+Tab Return
sleep 1
xdotool type --delay 5 "$work/$(printf 'n%.0s' $(seq 200)).bmp"
key Return
focus_top '^Pelvaro$'
shot error-box
key Return

# Marks from the names check: a repeated name, a reserved one and one with
# characters Windows refuses, with the tooltip of the repeated name.
focus_top '^Pelvaro$'
key shift+Tab ctrl+End
for name in Alice CON 'a<b>?'; do
  xdotool type --delay 60 "$name"
  key Return
done
# The fourth line is the second "Alice": rest the mouse on it until the tooltip shows.
# A line of the list is 15 pixels before the screen scale.
window="$(xdotool search --onlyvisible --name '^Pelvaro$' | tail -1)"
line_height="$(awk -v s="$scale" 'BEGIN { printf "%d", 15 * s }')"
xdotool mousemove --window "$window" 40 $((3 + line_height * 7 / 2))
sleep 0.3
xdotool mousemove_relative 2 0
shot name-marks 2

# The progress dialog while a 15-megapixel picture is prepared for PNG. The
# controls are clicked at their design positions (120 units per inch at 96 dpi × scale).
convert "$work/photo.png" -resize '4500x3400!' +noise Gaussian "$work/big.bmp"
mkdir -p "$work/out"
unit() { awk -v u="$1" -v s="$scale" 'BEGIN { printf "%d", u * 0.8 * s }'; }
click() { xdotool mousemove --window "$window" "$(unit "$1")" "$(unit "$2")" click 1; sleep 0.4; }
focus_top '^Pelvaro$'
click 244 20 # 画像読み込み
focus_top 'Open|開く|'"$(basename "$work")" || true
key ctrl+a
xdotool type --delay 20 "$work/big.bmp"
key Return
sleep 4
focus_top '^Pelvaro$'
click 360 324 # the output folder field
key ctrl+a
xdotool type --delay 20 "$work/out"
click 240 430 # PNG
click 601 473 # 画像生成
shot progress-preparing 1.5
