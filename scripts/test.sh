#!/usr/bin/env bash
# Set-up, build, then the whole test suite: in the normal build, without the
# window, and with AddressSanitizer and UndefinedBehaviorSanitizer; then a short
# fuzzing pass and the Debian package, installed and run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen

bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j2

# picture/ and its tests alone, as they build without Qt.
bash scripts/build.sh build-noapp -DPELVARO_BUILD_APP=OFF
ctest --test-dir build-noapp --output-on-failure -j2

if [ "${PELVARO_SKIP_SANITIZE:-}" = "" ]; then
  bash scripts/build.sh build-sanitize -DPELVARO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j2
fi
# Every fuzz target for a minute from the fixtures, so that a reader change that
# crashes on a known input fails here; the long runs are scripts/fuzz.sh's job.
bash scripts/fuzz.sh "${PELVARO_CI_FUZZ_SECONDS:-60}"

bash scripts/package-test.sh
