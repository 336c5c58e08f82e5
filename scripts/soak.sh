#!/usr/bin/env bash
# The whole suite again and again on every core: ROUNDS times on an idle machine,
# then ROUNDS times with every core kept busy by stress-ng. Prints how many
# rounds each CTest entry failed and exits 1 if any did; each failed round's
# output is kept under BUILD_DIR/soak. Not a CI stage: a check for tests that
# depend on the machine's speed. Usage: bash scripts/soak.sh [BUILD_DIR] [ROUNDS]
# (defaults: build, 5). Needs a built BUILD_DIR (bash scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath -m "${1:-build}")"
rounds="${2:-5}"
case "$rounds" in '' | *[!0-9]* | 0)
  echo "ROUNDS must be a whole number above 0, not '$rounds'" >&2
  exit 2
  ;;
esac
PELVARO_SETUP_EXTRA="stress-ng" bash scripts/setup.sh
[ -f "$build/CTestTestfile.cmake" ] || {
  echo "$build holds no built suite: bash scripts/build.sh $build" >&2
  exit 1
}
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"
logs="$build/soak"
rm -rf "$logs"
mkdir -p "$logs"

stress=""
stop_stress() {
  if [ -n "$stress" ]; then
    kill "$stress" 2>/dev/null || true
    wait "$stress" 2>/dev/null || true
    stress=""
  fi
}
trap stop_stress EXIT
trap 'exit 130' INT TERM

declare -A idle_failed loaded_failed
entries=()
note_entry() {
  local known
  for known in "${entries[@]}"; do [ "$known" = "$1" ] && return; done
  entries+=("$1")
}

# One round of the whole suite; the entries that failed count against `phase`.
round() {
  local phase="$1" number="$2"
  local failed_list="$build/Testing/Temporary/LastTestsFailed.log"
  local out="$logs/$phase-$number.log"
  rm -f "$failed_list"
  local started=$SECONDS
  if ctest --test-dir "$build" -j"$jobs" --output-on-failure >"$out" 2>&1; then
    echo "$phase round $number: passed ($((SECONDS - started)) s)"
    rm -f "$out"
    return
  fi
  echo "$phase round $number: FAILED ($((SECONDS - started)) s), see $out"
  local line name
  if [ ! -s "$failed_list" ]; then
    echo "(ctest itself failed)" >"$failed_list"
  fi
  while IFS= read -r line; do
    name="${line#*:}"
    note_entry "$name"
    if [ "$phase" = idle ]; then
      idle_failed[$name]=$((${idle_failed[$name]:-0} + 1))
    else
      loaded_failed[$name]=$((${loaded_failed[$name]:-0} + 1))
    fi
  done <"$failed_list"
}

echo "ctest -j$jobs, $rounds rounds idle, then $rounds rounds under stress-ng --cpu 0"
for ((i = 1; i <= rounds; ++i)); do round idle "$i"; done
stress-ng --cpu 0 --quiet &
stress=$!
for ((i = 1; i <= rounds; ++i)); do round loaded "$i"; done
stop_stress

echo
if [ "${#entries[@]}" -eq 0 ]; then
  echo "every entry passed all $((2 * rounds)) rounds"
  exit 0
fi
printf '%-70s %8s %8s\n' "failed entry" idle loaded
for name in "${entries[@]}"; do
  printf '%-70s %5s/%-2s %5s/%-2s\n' "$name" "${idle_failed[$name]:-0}" "$rounds" \
    "${loaded_failed[$name]:-0}" "$rounds"
done
exit 1
