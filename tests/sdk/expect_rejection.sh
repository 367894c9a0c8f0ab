#!/bin/sh
# expect_rejection.sh PATTERN COMMAND...: passes when COMMAND exits 1 (a
# checker's "refused") and its output contains PATTERN (an extended regular
# expression), so that a checker that refuses for the wrong reason, or
# crashes, fails the test.
set -u
pattern=$1
shift
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 1 ]; then
  echo "expected exit status 1 (refused), got $status"
  exit 1
fi
if ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
  echo "the output does not say: $pattern"
  exit 1
fi
