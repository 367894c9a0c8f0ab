#!/bin/sh
# scripts/run-fuzzers fails and names the target and what it found when a
# target finds a crash, a hang, a leak, an out-of-memory, a sanitizer report,
# or leaves no status; it passes when no target finds anything. The findings
# are planted in fuzz targets built for this test (fuzz/fixtures/).
set -eu
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KARVONA_FUZZ_OUT="$work/findings"
failures=0

fail() {
  echo "run_fuzzers_test: $1"
  failures=$((failures + 1))
}

# expect <pattern>: a line of the last report matches the pattern.
expect() {
  grep -q "$1" "$work/report" || fail "no line matching '$1' in the report"
}

status=0
KARVONA_FUZZ_TIMEOUT=1 ./scripts/run-fuzzers 3 build-fuzz/fuzz-fixtures/fuzz_planted_* track_file \
  >"$work/report" 2>&1 || status=$?
# What run-fuzzers said, with the planted findings it caught shown as such:
# they are this test passing, not fuzz targets failing.
grep '^fuzz ' "$work/report" | sed 's/^fuzz \(planted_[a-z_]*\): FAILED:\{0,1\}/fuzz \1: caught (expected):/' || true
[ "$status" -eq 1 ] || fail "exit status $status with planted findings, not 1"
expect '^fuzz planted_crash: FAILED .*found a crash'
expect '^fuzz planted_hang: FAILED .*found a timeout (hang)'
expect '^fuzz planted_leak: FAILED .*found a leak'
expect '^fuzz planted_oom: FAILED .*found an out-of-memory'
expect '^fuzz planted_asan: FAILED .*found an AddressSanitizer report'
expect '^fuzz planted_ubsan: FAILED .*found an UndefinedBehaviorSanitizer report'
expect '^fuzz planted_no_status: FAILED: the target left no status'
expect '^fuzz track_file: [0-9]* executions, no finding'
ls "$KARVONA_FUZZ_OUT"/planted_crash-crash-* >/dev/null 2>&1 || fail "no reproducer kept for planted_crash"

status=0
./scripts/run-fuzzers 2 track_file >"$work/report" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "exit status $status without findings, not 0"
expect '^fuzz track_file: [0-9]* executions, no finding'

[ "$failures" -eq 0 ] && echo "run_fuzzers_test: passed"
[ "$failures" -eq 0 ]
