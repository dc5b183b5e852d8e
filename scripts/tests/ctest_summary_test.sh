#!/usr/bin/env bash
# scripts/ctest-summary on small ctest logs: a skipped or failed test fails the count and is
# named, a log without ctest's summary fails it, a clean log passes.
set -uo pipefail
summary="$(dirname "$0")/../ctest-summary"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

log() { # log NAME: writes standard input as the log NAME
  cat >"$work/$1"
}
expect() { # expect LOG STATUS OUTPUT: the summary of LOG ends with STATUS and prints OUTPUT
  local out status=0
  out=$("$summary" "$work/$1" run 2>&1) || status=$?
  if [ "$status" != "$2" ] || [ "$out" != "$3" ]; then
    echo "FAIL: $1: status $status, output '$out'; expected status $2, output '$3'"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

log clean <<'LOG'
Test project /x/build
    Start 1: A.One
1/2 Test #1: A.One ....................   Passed    0.01 sec
    Start 2: A.Two
2/2 Test #2: A.Two ....................   Passed    0.01 sec

100% tests passed, 0 tests failed out of 2
LOG
expect clean 0 "2 0 0"

log skipped <<'LOG'
Test project /x/build
    Start 1: A.One
1/3 Test #1: A.One ....................   Passed    0.01 sec
    Start 2: A.Two
2/3 Test #2: A.Two ....................***Skipped   0.01 sec
    Start 3: A.Three
3/3 Test #3: A.Three ..................   Passed    0.01 sec

100% tests passed, 0 tests failed out of 3

Total Test time (real) =   0.05 sec

The following tests did not run:
	  2 - A.Two (Skipped)
LOG
expect skipped 1 "2 0 1
run: A.Two"

log failed <<'LOG'
Test project /x/build
    Start 1: A.One
1/2 Test #1: A.One ....................***Failed    0.01 sec
    Start 2: A.Two
2/2 Test #2: A.Two ....................   Passed    0.01 sec

50% tests passed, 1 tests failed out of 2

The following tests FAILED:
	  1 - A.One (Failed)
LOG
expect failed 1 "1 1 0"

log cut <<'LOG'
Test project /x/build
    Start 1: A.One
LOG
expect cut 1 "0 0 0
ctest gave no summary for run"

if [ "$failures" -gt 0 ]; then exit 1; fi
