#!/bin/bash
# The events of the real sink and of the writer as Wine shows them on its
# debug channels: type, event id and text of each entry, in order. Runs the
# test programs under the running session (scripts/wine-session start); the
# parsing is scripts/eventlog-entries. Usage: eventlog_wine_entries_test.sh BUILD_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

run() {  # program, gtest filter, stderr file
  WINEDEBUG=-all,+pid,err+eventlog,warn+eventlog,trace+eventlog,fixme+advapi \
    "$root/scripts/wine-exec" "$build/$1" --gtest_filter="$2" >"$work/stdout" 2>"$3"
  if [ $? -ne 0 ]; then
    echo "FAIL: $1 $2"
    cat "$work/stdout"
    failed=1
  fi
}

# Entries as "TYPE<TAB>TEXT", one a line; a string Wine cut keeps its first
# 16 characters so that the line stays exact.
entries() {
  "$root/scripts/eventlog-entries" -z "$1" |
    perl -0 -ne 'chomp; my ($t, $x) = split /\t/, $_, 2; $x = substr($x, 0, 16) if $t =~ /truncated/;
                 $x =~ s/\r/\\r/g; $x =~ s/\n/\\n/g; print "$t\t$x\n"'
}

expect() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    diff <(echo "$2") <(echo "$3")
    failed=1
  fi
}

run internal/runtime/logging/eventlog/eventlog_windows_test.exe '*ReportsReachTheEventLog*' "$work/sink.log"
expect "sink entries" "$(printf '%s\t%s\n' \
  information 'sink info id 0' \
  warning 'sink warning id 4294967295' \
  error 'sink error with line break\r\n' \
  information '' \
  information 'sink invalid � utf-8 ü')" "$(entries "$work/sink.log")"
# ReportEventW's own arguments: handle, type, category 0, the id, no SID, one
# string, no raw data.
expect "sink event ids" "$(printf '%s\n' 0x0004,0x0000,0x00000000 0x0002,0x0000,0xffffffff 0x0001,0x0000,0x00000001 \
  0x0004,0x0000,0x00000001 0x0004,0x0000,0x00000001)" \
  "$(perl -ne 'print "$1\n" if /fixme:advapi:ReportEventW \([0-9A-F]+,(0x\w+,0x\w+,0x\w+),0{16},0x0001,0x00000000,[0-9A-F]+,0{16}\)/' \
     "$work/sink.log")"

run internal/cmd/zelto-service/writer_test.exe 'WriterOnWindows.*' "$work/writer.log"
expect "writer entries" "$(printf '%s\t%s\n' \
  information 'writer info\n' \
  warning 'writer error then warn\n' \
  error 'writer error only' \
  information 'writer nul�' \
  'information truncated' 'writer long aaaa' \
  'information truncated' 'aaaaaaaaaaaaaaaa' \
  'information truncated' 'aaaaaaaaaaaaaaaa' \
  'information truncated' 'aaaaaaaaaaaaaaaa')" "$(entries "$work/writer.log")"

exit "$failed"
