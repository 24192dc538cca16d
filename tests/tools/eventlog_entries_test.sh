#!/bin/bash
# scripts/eventlog-entries against a session log of real Wine lines: entries
# joined per thread and call, typed by the call, unescaped to UTF-8, cut
# strings marked, and the --pid filter. Expected outputs are written by hand.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data="$root/tests/tools/testdata"
parse="$root/scripts/eventlog-entries"
failed=0

check() {
  local what="$1" expected="$2"
  shift 2
  local actual
  actual=$(mktemp)
  "$parse" "$@" >"$actual" 2>&1
  if ! cmp -s "$actual" "$expected"; then
    echo "FAIL: $what"
    diff <(od -c "$expected") <(od -c "$actual") | head -20
    failed=1
  fi
  rm -f "$actual"
}

expected_of() {
  local file
  file=$(mktemp)
  printf "$1" >"$file"
  echo "$file"
}

# what | expected file | arguments
check "blocks" "$data/session.entries" "$data/session.log"
check "records for scripts" "$data/session.entries0" -z "$data/session.log"
check "from standard input" "$data/session.entries0" -z <"$data/session.log"
one=$(expected_of 'error\tother process\0')
check "one process (decimal id of 0200)" "$one" -z --pid 512 "$data/session.log"
none=$(expected_of '')
check "a process without entries" "$none" --pid 7 "$data/session.log"
usage=$(expected_of 'usage: eventlog-entries [-z | --blocks] [--pid N] [FILE...]\n')
check "blocks for people, clock anchored on the host record, past midnight" "$data/timestamped.blocks" --blocks "$data/timestamped.log"
check "a bad option" "$usage" --pid x "$data/session.log"
rm -f "$one" "$none" "$usage"

exit "$failed"
