#!/usr/bin/env bash
# Runs one build's tests: one CTest entry per suite, two at a time. Prints every
# case's result line, the whole output of any entry that failed, and CTest's summary.
#   bash scripts/suite.sh BUILD_DIR [ctest arguments...]
set -uo pipefail
dir="$1"
shift
log="$dir/ctest-output.log"
ctest --test-dir "$dir" -j2 -V "$@" >"$log" 2>&1
status=$?
# Each case's line (gtest prints one per case), without CTest's entry number.
grep -E '^[0-9]+: \[ +(OK|FAILED|SKIPPED) +\] ' "$log" | sed -E 's/^[0-9]+: //'
if [ $status -ne 0 ]; then
  for n in $(sed -nE 's/^[[:space:]]+([0-9]+) - .*/\1/p' "$log"); do
    echo "---- output of failed entry $n ----"
    grep -E "^$n: " "$log" | sed -E "s/^$n: //"
  done
fi
sed -n '/tests passed/,$p' "$log"
exit $status
