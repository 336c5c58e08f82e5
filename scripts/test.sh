#!/usr/bin/env bash
# Set-up, build, then the whole test suite: in the normal build, without the
# window, cross-built for Windows and run under Wine, and with AddressSanitizer
# and UndefinedBehaviorSanitizer; then a short fuzzing pass and the Debian
# package, installed and run. Ends with a table of each stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

stages=()
stage() { # stage NAME COMMAND...: runs it and keeps its time for the table
  local name="$1" start=$SECONDS
  shift
  echo "== $name"
  "$@"
  stages+=("$(printf '%-28s %5d s' "$name" $((SECONDS - start)))")
}
table() {
  echo
  echo "== time per stage"
  printf '%s\n' "${stages[@]}"
  printf '%-28s %5d s\n' "total" "$SECONDS"
}
trap table EXIT

stage "set-up" bash scripts/setup.sh
stage "build" bash scripts/build.sh build
stage "suite" bash scripts/suite.sh build

# picture/ and its tests alone, as they build without Qt.
stage "build without the window" bash scripts/build.sh build-noapp -DPELVARO_BUILD_APP=OFF
stage "suite without the window" bash scripts/suite.sh build-noapp

# The whole program and its tests built for Windows with MinGW-w64 against a Qt
# built from Debian's source (once per machine, into the cache), run under Wine;
# then the zip, the installer, and the installed programs end to end.
stage "Windows under Wine" bash scripts/windows.sh build-windows

if [ "${PELVARO_SKIP_SANITIZE:-}" = "" ]; then
  stage "build with sanitizers" bash scripts/build.sh build-sanitize -DPELVARO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  stage "suite with sanitizers" bash scripts/suite.sh build-sanitize
  unset ASAN_OPTIONS UBSAN_OPTIONS
fi
# Every fuzz target for a minute from the fixtures, so that a reader change that
# crashes on a known input fails here; the long runs are scripts/fuzz.sh's job.
stage "fuzzing" bash scripts/fuzz.sh "${PELVARO_CI_FUZZ_SECONDS:-60}"

stage "package" bash scripts/package-test.sh
