#!/usr/bin/env bash
# Runs one job, the same picture and the same names, through pelvaro-batch (one
# run), ImageMagick's convert (one process per name, the way people script it)
# and bench/pillow_batch.py (one process, decode once, then copy, draw and save
# per name), and prints milliseconds per name and how many times faster
# pelvaro is than each peer.
#
# The peers are slow, so they get fewer names than pelvaro; the figures are per
# name. For pelvaro it prints the whole run over its names (start, decode of the
# input PNG and set-up included) and the cost of each name after the first,
# from a run of one name and the faster of two runs of N. The ratios set that per-name cost
# against ImageMagick's whole processes and the Pillow script's names loop
# (its one decode left out).
#
# Every tool writes into the page cache. Once a run leaves more than the
# kernel's background dirty threshold unwritten, it waits on the disk and the
# figures measure the disk instead, and only pelvaro writes enough for that.
# So pelvaro's names are capped to keep one run's files under half that
# threshold (or --max-mb).
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bench/compare.sh [--sizes "0.3 4 15"] [--formats "bmp jpeg png"] [--names N]
                        [--im-names N] [--pillow-names N] [--jobs N] [--max-mb MB]
  --sizes         picture sizes: 0.3, 4, 15 (megapixels) or WIDTHxHEIGHT
  --names         names for pelvaro-batch (default 300)
  --im-names      names for ImageMagick, one process each (default 5)
  --pillow-names  names for the Pillow script (default 10)
  --jobs          pelvaro-batch --jobs (default: the core count)
  --max-mb        fewer pelvaro names where its files would pass this many MB
                  (default: half the kernel's background dirty threshold)
Environment: PELVARO_BUILD_DIR (default build-bench beside the sources).
EOF
}

sizes="0.3 4 15"
formats="bmp jpeg png"
names=300
im_names=5
pillow_names=10
jobs=$(nproc)
max_mb=
while [ $# -gt 0 ]; do
    case "$1" in
    --sizes) sizes=$2 ;;
    --formats) formats=$2 ;;
    --names) names=$2 ;;
    --im-names) im_names=$2 ;;
    --pillow-names) pillow_names=$2 ;;
    --jobs) jobs=$2 ;;
    --max-mb) max_mb=$2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
    [ $# -ge 2 ] || { usage >&2; exit 2; }
    shift 2
done

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELVARO_BUILD_DIR:-$root/build-bench}

# The peers come from Debian and only this script uses them. Debian's own
# binary and interpreter are named, as a convert or python3 earlier in PATH may
# be another program or lack Pillow.
magick=/usr/bin/convert-im6.q16
python=/usr/bin/python3
if [ ! -x "$magick" ] || ! "$python" -c 'import PIL' 2>/dev/null; then
    echo "installing imagemagick and python3-pil ..." >&2
    sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq imagemagick python3-pil >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pelvaro-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Build quietly; show the log only when the build fails.
if ! {
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELVARO_BUILD_TESTS=OFF
    fi
    cmake --build "$build" --target pelvaro-batch pelvaro-bench
} >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
fi
batch=$build/pelvaro-batch
bench=$build/pelvaro-bench

# The text font for the peers: one that holds both the Latin and the Japanese
# names, at pelvaro's default character height.
if [ -z "$max_mb" ]; then
    max_mb=$(awk -v ratio="$(cat /proc/sys/vm/dirty_background_ratio)" \
        -v bytes="$(cat /proc/sys/vm/dirty_background_bytes)" \
        '/^MemAvailable:/ { kb = $2 }
         END { mb = bytes > 0 ? bytes / 1048576 : kb / 1024 * ratio / 100; print int(mb / 2) }' /proc/meminfo)
fi

font=$(fc-match -f '%{file}' 'sans:lang=ja')
pixels=13

out=$work/out
mkdir "$out"
"$bench" --names "$names" --save-names "$work/names.txt"

now() { echo "$EPOCHREALTIME"; }
# Milliseconds per name from a start time, an end time and a count.
per_name() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.2f", (b - a) * 1000 / n }'; }
times() { awk -v peer="$1" -v us="$2" 'BEGIN { if (peer == "" || us == "") print "-"; else printf "%.1fx", peer / us }'; }
clear_out() { find "$out" -mindepth 1 -delete; }

echo "compare: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(date '+%Y-%m-%d %H:%M')"
echo "pelvaro-batch --jobs $jobs; ImageMagick $("$magick" -version | head -1 | awk '{print $3}'), one process per name; Pillow $("$python" -c 'import PIL; print(PIL.__version__)'), one process"
echo "font for the peers: $font at $pixels px; pelvaro: its default font"
echo "ms per name (names run); pelvaro next = (run of N names - run of 1) / (N - 1); ratio = peer ms / pelvaro next"
echo "pelvaro's names are capped so that one run writes at most $max_mb MB"
echo
printf '%-10s %-5s %16s %10s %18s %16s %9s %9s\n' size fmt "pelvaro ms (n)" "next ms" "ImageMagick ms (n)" "Pillow ms (n)" "vs IM" "vs Pillow"

notes=()
for size in $sizes; do
    "$bench" --sizes "$size" --save-picture "$work/in.png"
    dims=$(file -b "$work/in.png" | grep -o '[0-9]* x [0-9]*' | tr -d ' ')
    raw_mb=$(awk -v d="$dims" 'BEGIN { split(d, s, "x"); print int(s[1] * s[2] * 3 / 1048576) + 1 }')
    for format in $formats; do
        case $format in
        bmp) ext=.bmp; im_options=() ;;
        jpeg) ext=.jpg; im_options=(-quality 90) ;;
        png) ext=.png; im_options=() ;;
        *) echo "unknown format $format" >&2; exit 2 ;;
        esac

        # pelvaro-batch: a BMP file is the raw size, the others less; keep one run under max-mb.
        n=$names
        case $format in
        bmp) file_mb=$raw_mb ;;
        png) file_mb=$(((raw_mb * 6 + 9) / 10)) ;;
        jpeg) file_mb=$(((raw_mb + 7) / 8)) ;;
        esac
        cap=$((max_mb / file_mb))
        [ "$cap" -ge 2 ] || cap=2
        [ "$n" -le "$cap" ] || n=$cap
        head -n "$n" "$work/names.txt" >"$work/pelvaro-names.txt"
        head -n 1 "$work/names.txt" >"$work/one-name.txt"
        pelvaro_ms=''
        next_ms=''
        t0=$(now)
        if "$batch" --image "$work/in.png" --names "$work/one-name.txt" --out "$out" \
            --format "$format" --jobs "$jobs" >/dev/null 2>"$work/err"; then
            t1=$(now)
            clear_out
            # The faster of two runs: the first fresh pages a run of this machine
            # touches cost many times what reused ones do, whichever tool asks.
            best=''
            for _ in 1 2; do
                t2=$(now)
                if ! "$batch" --image "$work/in.png" --names "$work/pelvaro-names.txt" \
                    --out "$out" --format "$format" --jobs "$jobs" >/dev/null 2>"$work/err"; then
                    best=''
                    break
                fi
                t3=$(now)
                clear_out
                best=$(awk -v a="$t2" -v b="$t3" -v best="$best" \
                    'BEGIN { t = b - a; if (best == "" || t < best) print t; else print best }')
            done
            if [ -n "$best" ]; then
                pelvaro_ms=$(per_name 0 "$best" "$n")
                next_ms=$(awk -v one="$t1" -v zero="$t0" -v best="$best" -v n="$n" \
                    'BEGIN { if (n > 1) printf "%.2f", (best - (one - zero)) * 1000 / (n - 1); else print "-" }')
            fi
        fi
        [ -n "$pelvaro_ms" ] || notes+=("pelvaro-batch failed on $dims $format: $(head -1 "$work/err")")
        clear_out

        # ImageMagick: one process per name.
        im_ms=''
        t0=$(now)
        ok=1
        while IFS= read -r name; do
            if ! "$magick" "$work/in.png" -font "$font" -pointsize "$pixels" -fill black \
                -annotate +10+23 "$name" "${im_options[@]}" "$out/$name$ext" 2>"$work/err"; then
                ok=0
                break
            fi
        done < <(head -n "$im_names" "$work/names.txt")
        t1=$(now)
        if [ "$ok" -eq 1 ]; then
            im_ms=$(per_name "$t0" "$t1" "$im_names")
        else
            notes+=("ImageMagick could not run $dims $format: $(head -1 "$work/err")")
        fi
        clear_out

        # Pillow: its own timing of the names loop.
        pillow_ms=''
        if result=$("$python" "$root/bench/pillow_batch.py" "$work/in.png" "$work/names.txt" \
            "$out" "$format" "$font" "$pixels" "$pillow_names" 2>"$work/err"); then
            pillow_ms=$(awk -v r="$result" 'BEGIN { split(r, f, " "); printf "%.2f", f[3] * 1000 / f[1] }')
        else
            notes+=("Pillow could not run $dims $format: $(tail -1 "$work/err")")
        fi
        clear_out

        printf '%-10s %-5s %16s %10s %18s %16s %9s %9s\n' "$dims" "$format" \
            "${pelvaro_ms:--} ($n)" "${next_ms:--}" "${im_ms:--} ($im_names)" \
            "${pillow_ms:--} ($pillow_names)" "$(times "$im_ms" "$next_ms")" \
            "$(times "$pillow_ms" "$next_ms")"
    done
done

if [ ${#notes[@]} -gt 0 ]; then
    echo
    printf '%s\n' "${notes[@]}"
fi
