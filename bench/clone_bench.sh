#!/usr/bin/env bash
# Per-name time and disk use of pelvaro-batch on XFS (reflink) and btrfs loop
# images made here, and on the file system of --own, for a 15 MP BMP and PNG:
# a run as is, a run with --bare-flags (e.g. --no-clone), and a bare write of
# the same bytes (cp --reflink=never of one output file per name). Also runs
# pelvaro-clone-bench (cloned against written files, without encoding) on each
# file system when --clone-bench is given. Needs root for the loop images.
#
# Time per name is (run of N names - run of 1) / (N - 1); disk per name is the
# file system's used space (df, after sync) grown by the run over N.
set -euo pipefail

usage() {
    cat <<'EOF2'
usage: bench/clone_bench.sh --batch PATH --picture-bench PATH [--clone-bench PATH]
                            [--names N] [--flags "..."] [--bare-flags "..."] [--own DIR]
                            [--image-gb N]
  --batch          the pelvaro-batch to measure
  --picture-bench  pelvaro-bench, to make the 15 MP picture and the names
  --clone-bench    pelvaro-clone-bench, run on each file system first
  --names          names per run (default 300)
  --flags          extra pelvaro-batch flags for every run
  --bare-flags     pelvaro-batch flags for the second run (default --no-clone,
                   left out when pelvaro-batch does not know it)
  --own            a folder on the machine's own file system (default /var/tmp)
  --image-gb       size of each sparse loop image (default 20)
EOF2
}

batch="" picture_bench="" clone_bench="" names=300 flags="" bare_flags=unset
own=/var/tmp image_gb=20
while [ $# -gt 0 ]; do
    case $1 in
    --batch) batch=$2 ;;
    --picture-bench) picture_bench=$2 ;;
    --clone-bench) clone_bench=$2 ;;
    --names) names=$2 ;;
    --flags) flags=$2 ;;
    --bare-flags) bare_flags=$2 ;;
    --own) own=$2 ;;
    --image-gb) image_gb=$2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
    shift 2
done
if [ ! -x "$batch" ] || [ ! -x "$picture_bench" ]; then usage >&2; exit 2; fi
[ "$(id -u)" -eq 0 ] || { echo "clone_bench.sh: needs root for the loop images" >&2; exit 1; }
if [ "$bare_flags" = unset ]; then
    bare_flags=""
    "$batch" --help 2>&1 | grep -q -- --no-clone && bare_flags=--no-clone
fi

work=$(mktemp -d "$own/pelvaro-clone-bench-XXXXXX")
mounts=()
devices=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
    for d in "${devices[@]}"; do losetup -d "$d" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Adds a mounted loop image of the given kind to `folders`; mounted with discard
# so that deleted files give their space back to the image.
make_fs() {
    local kind=$1 image=$work/$1.img dir=$work/$1
    truncate -s "${image_gb}G" "$image"
    case $kind in
    xfs) mkfs.xfs -q -f -m reflink=1 "$image" >/dev/null 2>&1 ;;
    btrfs) mkfs.btrfs -q -f "$image" >/dev/null 2>&1 ;;
    esac
    local device
    device=$(losetup --find --show "$image")
    devices+=("$device")
    mkdir "$dir"
    mount -o discard "$device" "$dir"
    mounts+=("$dir")
    folders+=("$dir")
}

folders=()
make_fs xfs
make_fs btrfs
mkdir "$work/own"
folders+=("$work/own")

if [ -n "$clone_bench" ]; then
    "$clone_bench" "${folders[@]}"
    echo
fi

"$picture_bench" --sizes 15 --save-picture "$work/in.png" >/dev/null
"$picture_bench" --names "$names" --save-names "$work/names.txt" >/dev/null
head -n 1 "$work/names.txt" >"$work/one.txt"

if [ -n "$clone_bench" ]; then
    # Whole batches, sharing and not, timed after the first file.
    "$clone_bench" --run "$work/in.png" --files "$names" "${folders[@]}"
    echo
fi

used_kb() { sync; df --output=used -k "$1" | tail -1 | tr -d ' '; }
now() { echo "$EPOCHREALTIME"; }

# Runs pelvaro-batch over one name then N names into a fresh folder; prints
# "ms-per-name kb-per-name".
run_batch() {
    local dir=$1 format=$2
    shift 2
    rm -rf "$dir/out"; mkdir "$dir/out"
    local t0 t1 t2 t3 before after
    t0=$(now)
    # shellcheck disable=SC2086
    "$batch" --image "$work/in.png" --names "$work/one.txt" --out "$dir/out" --format "$format" $flags "$@" >/dev/null
    t1=$(now)
    rm -rf "$dir/out"; mkdir "$dir/out"
    before=$(used_kb "$dir")
    t2=$(now)
    # shellcheck disable=SC2086
    "$batch" --image "$work/in.png" --names "$work/names.txt" --out "$dir/out" --format "$format" $flags "$@" >/dev/null
    t3=$(now)
    after=$(used_kb "$dir")
    awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v n="$names" -v k=$((after - before)) \
        'BEGIN { printf "%.2f %.0f\n", ((d - c) - (b - a)) * 1000 / (n > 1 ? n - 1 : 1), k / n }'
}

# Copies one output file N times, written in full; prints "ms-per-name kb-per-name".
run_bare() {
    local dir=$1 sample=$2
    rm -rf "$dir/bare"; mkdir "$dir/bare"
    local before after t0 t1
    before=$(used_kb "$dir")
    t0=$(now)
    for i in $(seq "$names"); do cp --reflink=never "$sample" "$dir/bare/$i"; done
    t1=$(now)
    after=$(used_kb "$dir")
    rm -rf "$dir/bare"
    awk -v a="$t0" -v b="$t1" -v n="$names" -v k=$((after - before)) \
        'BEGIN { printf "%.2f %.0f\n", (b - a) * 1000 / n, k / n }'
}

echo "pelvaro-batch $flags, $names names, 15 MP; per name: ms (after the first) and KB of disk"
printf "%-7s %-6s %-22s %10s %12s\n" fs format run "ms/name" "KB/name"
for dir in "${folders[@]}"; do
    kind=$(df --output=fstype "$dir" | tail -1)
    for format in bmp png; do
        read -r ms kb < <(run_batch "$dir" "$format")
        printf "%-7s %-6s %-22s %10s %12s\n" "$kind" "$format" "as is" "$ms" "$kb"
        sample=$(find "$dir/out" -type f -name "*.$format" | head -1)
        if [ -n "$bare_flags" ]; then
            # shellcheck disable=SC2086
            read -r ms kb < <(run_batch "$dir" "$format" $bare_flags)
            printf "%-7s %-6s %-22s %10s %12s\n" "$kind" "$format" "$bare_flags" "$ms" "$kb"
            sample=$(find "$dir/out" -type f -name "*.$format" | head -1)
        fi
        read -r ms kb < <(run_bare "$dir" "$sample")
        printf "%-7s %-6s %-22s %10s %12s\n" "$kind" "$format" "bare write (cp)" "$ms" "$kb"
        rm -rf "$dir/out"
    done
done
