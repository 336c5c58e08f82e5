#!/usr/bin/env bash
# Set-up, build, then the whole test suite: once in the normal build and once
# with AddressSanitizer and UndefinedBehaviorSanitizer.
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
bash scripts/package-test.sh
