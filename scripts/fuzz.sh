#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS_PER_TARGET (default 60).
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Targets: read_bmp read_png read_jpeg splice whole_path (all when none is given).
# Corpora grow in fuzz-corpus/<target>/ (seeded from tests/data and fuzz/seeds.py,
# with the tokens of fuzz/*.dict);
# crashes, timeouts and out-of-memory inputs are kept in fuzz-out/<target>/, and
# each target's log is appended to fuzz-out/<target>.log. A finding does not stop the run:
# the target is restarted until its time is used up. Exits 1 if anything was found.
# PELVARO_FUZZ_BUILD (default build-fuzz) is the build folder; PELVARO_FUZZ_JOBS
# the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(read_bmp read_png read_jpeg splice whole_path)
build="${PELVARO_FUZZ_BUILD:-build-fuzz}"

PELVARO_SETUP_EXTRA="clang libclang-rt-14-dev python3 ${PELVARO_SETUP_EXTRA:-}" \
  bash scripts/setup.sh

# The whole-path target stamps names, so it needs Qt like the program does.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DPELVARO_FUZZ=ON \
  -DPELVARO_BUILD_TESTS=OFF -DPELVARO_BUILD_APP=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${PELVARO_FUZZ_JOBS:-2}" \
  --target "${targets[@]/#/fuzz_}"

# Seeds: the fixtures of each format, and small valid files of every kind.
seeds="$(mktemp -d)"
trap 'rm -rf "$seeds"' EXIT
python3 fuzz/seeds.py "$seeds/bmp" "$seeds/png"
mkdir -p "$seeds/jpeg"
for format in bmp png jpeg; do
  cp tests/data/"$format"/* "$seeds/$format/"
done
# The whole-path input is three choice bytes and then a file: every pairing of
# decoder (0 bmp, 1 png, 2 jpeg) and output format (0 bmp, 1 png, 2 jpeg).
mkdir -p "$seeds/whole_path"
decoder=0
for format in bmp png jpeg; do
  for file in "$seeds/$format"/*; do
    for output in 0 1 2; do
      { printf "\\x$decoder\\x$output\\x$((RANDOM % 4))"; cat "$file"; } \
        >"$seeds/whole_path/$output-$(basename "$file")"
    done
  done
  decoder=$((decoder + 1))
done

declare -A max_len=([read_bmp]=65536 [read_png]=65536 [read_jpeg]=65536 [splice]=32768 [whole_path]=32768)
# Each format's tokens; the whole path may meet any of them.
cp fuzz/bmp.dict "$seeds/read_bmp.dict"
cp fuzz/png.dict "$seeds/read_png.dict"
cp fuzz/jpeg.dict "$seeds/read_jpeg.dict"
cp fuzz/bmp.dict "$seeds/splice.dict"
cat fuzz/*.dict >"$seeds/whole_path.dict"
found=0
summary=()
for target in "${targets[@]}"; do
  corpus="fuzz-corpus/$target"
  out="fuzz-out/$target"
  log="fuzz-out/$target.log"
  mkdir -p "$corpus" "$out"
  case "$target" in
    read_bmp) cp -n "$seeds/bmp"/* "$corpus/" ;;
    read_png) cp -n "$seeds/png"/* "$corpus/" ;;
    read_jpeg) cp -n "$seeds/jpeg"/* "$corpus/" ;;
    # Three choice bytes, then a bitmap file.
    splice) for file in "$seeds/bmp"/*; do
        { printf '\x00\x10\x20'; cat "$file"; } >"$corpus/seed-$(basename "$file")"
      done ;;
    whole_path) cp -n "$seeds/whole_path"/* "$corpus/" ;;
  esac
  echo "=== $(date -u '+%F %T') $seconds s" >>"$log"
  start=$(date +%s)
  executions=0
  findings=0
  while :; do
    left=$((seconds - ($(date +%s) - start)))
    [ "$left" -gt 0 ] || break
    status=0
    "$build/fuzz/fuzz_$target" "$corpus" -max_total_time="$left" \
      -max_len="${max_len[$target]}" -dict="$seeds/$target.dict" -timeout=5 -rss_limit_mb=2048 \
      -artifact_prefix="$out/" -print_final_stats=1 >>"$log" 2>&1 || status=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    executions=$((executions + ${runs:-0}))
    # Each segment's stats are counted once.
    echo "--- segment ended with status $status" >>"$log"
    sed -i 's/stat::number_of_executed_units/counted::number_of_executed_units/' "$log"
    [ "$status" -eq 0 ] && break
    findings=$((findings + 1))
  done
  elapsed=$(($(date +%s) - start))
  kept=$(find "$out" -maxdepth 1 -type f | wc -l)
  [ "$kept" -eq 0 ] || found=1
  summary+=("$(printf '%-11s %6d s %12d executions %3d findings this run, %3d files in %s' \
    "$target" "$elapsed" "$executions" "$findings" "$kept" "$out")")
done

printf '%s\n' "${summary[@]}"
exit "$found"
