#!/bin/sh
# tests/man_pages_test.sh PAGE...
#
# Every manual page renders with man and with groff's man macros without a
# single warning (groff -ww reports every kind), and man's rendering is not
# empty.
set -eu

passed=0
failed=0
output=$(mktemp)
trap 'rm -f "$output"' EXIT

for page in "$@"; do
  if warnings=$(groff -man -ww -z "$page" 2>&1) && [ -z "$warnings" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: groff -man -ww -z $page: $warnings"
  fi
  if warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$output") &&
    [ -z "$warnings" ] && [ -s "$output" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: man --warnings -l $page: $warnings"
  fi
done

echo "manual pages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
