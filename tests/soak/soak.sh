#!/bin/bash
# Soak of zelto-service.exe under Wine's SCM: many consecutive starts of the
# service with a chatty child, half of them stopped through the SCM and half
# ended by the child itself. Every cycle must end in its expected state with
# its "starting program" record and its end record, a stopped host must end
# with exit code 0, and no host or child process may be left behind. Needs a session booted by
# scripts/wine-session start (service WINEDEBUG), like the end-to-end tests.
#   soak.sh WINDOWS_BUILD_DIR [CYCLES [KIND...]]
# CYCLES of each KIND, by default 50 of "stop" and of "exit". The kind
# "break" is the stop path with the Ctrl-Break delivered, which needs Wine 10
# (scripts/wine-root): the break itself ends the child.
set -uo pipefail
export ZELTO_WINDOWS_BUILD="${1:?usage: $0 WINDOWS_BUILD_DIR [CYCLES [KIND...]]}"
cycles="${2:-50}"
shift $(($# < 2 ? $# : 2))
declare -A runs=([stop]=0 [exit]=0 [break]=0)
[ $# -gt 0 ] || set -- stop exit
for kind in "$@"; do
  [ -n "${runs[$kind]+known}" ] || { echo "soak: unknown kind $kind"; exit 2; }
  runs[$kind]=$cycles
done
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=scripts/wine-lib.sh
. "$root/scripts/wine-lib.sh"

config="$root/scripts/zelto-config"
# Inside the build tree: Wine in a root sees that, not this machine's /tmp.
work=$(mktemp -d -p "$ZELTO_WINDOWS_BUILD" soak.XXXXXX)
# The host and the test child run from copies of this run's own: the other
# Wine tier, and the Windows tests beside this one, start the same files, and
# Linux's process table tells the processes apart only by the file's path.
cp "$ZELTO_WINDOWS_BUILD/internal/cmd/zelto-service/zelto-service.exe" \
  "$ZELTO_WINDOWS_BUILD/internal/platform/process/zelto-test-child.exe" "$work/"
host="$work/zelto-service.exe"
child_win=$(zelto_winpath "$work/zelto-test-child.exe")
go="$work/go"
failures=0

fail() {
  echo "FAIL [$kind cycle $cycle]: $*"
  failures=$((failures + 1))
}

cleanup() {
  zelto_scm stop Zelto >/dev/null 2>&1
  touch "$go"
  zelto_scm delete Zelto >/dev/null 2>&1
  "$config" delete >/dev/null 2>&1
  wait
  rm -rf "$work"
}
trap cleanup EXIT

zelto_require_session

# Sets $entries to the host's event log entries since MARK, "type<TAB>text".
collect() {
  mapfile -d '' entries < <(zelto_events --since "$1" -z --pid "$2")
}

# The first entry must announce the child; the time stamp is left out.
expect_started() {
  [[ "${entries[0]:-}" == *'level=INFO msg="starting program" command='* ]] ||
    fail "first entry is $(printf %q "${entries[0]:-<none>}"), not \"starting program\""
}

# Host and child processes of this run that still run. Wine shows a
# process's Windows command line as its arguments, and Wine's tasklist lists
# nothing, so the Linux process table is read.
work_win=$(zelto_winpath "$work")
leftovers() {
  ps -eo pid=,args= | grep -F "$work_win\\" | grep -i -E 'zelto-(service|test-child)\.exe' || true
}

# Waits until no such process is left; gives up after a minute, which only
# guards against a hang.
await_no_leftovers() {
  local tries
  for ((tries = 0; tries < 600; tries++)); do
    [ -z "$(leftovers)" ] && return 0
    sleep 0.1
  done
  fail "processes left behind: $(leftovers)"
}

# The end of a cycle stopped through the SCM, once the stop is asked for:
# STOPPED with code 0, the held host ended with 0, nothing left behind, and
# $entries and $last hold the host's entries, the first announcing the child.
# Fails (so the cycle goes on to the next) when STOPPED never comes.
expect_stopped_cleanly() {
  line=$(zelto_service_wait Zelto stopped) || { fail "wait for stopped: $line (status $?)"; return 1; }
  [[ " $line " == *" win32_exit_code=0 "* ]] || fail "stopped with $line"
  zelto_stopped_host_exit "$work/hold" || fail "host exit code: $ZELTO_HOLD_LINE"
  await_no_leftovers
  collect "$mark" "$pid"
  expect_started
  last="${entries[${#entries[@]} - 1]:-}"
}

# Wine 8 on a loaded machine now and then refuses a service its console:
# AllocConsole fails with error 1, the host logs that and ends with 1, and
# the SCM answers the start with 1053. That is Wine's fault, not the host's,
# so such a start is said, checked for the host's record and made again, a
# few times per run at most; any other refused start fails its cycle.
console_refusals=0
max_console_refusals=3
start_service() {
  local status
  while :; do
    line=$(zelto_service_start Zelto) && return 0
    status=$?
    mapfile -d '' entries < <(zelto_events --since "$mark" -z)
    if [[ "$line" == *"error=1053 "* && "${entries[*]}" == *'msg="failed to allocate console" err="Invalid function."'* ]] &&
      ((console_refusals < max_console_refusals)); then
      console_refusals=$((console_refusals + 1))
      echo "soak [$kind cycle $cycle]: Wine refused the host its console (AllocConsole error 1); the start is made again"
      await_no_leftovers
      mark=$(zelto_log_mark)
      continue
    fi
    fail "start: $line (status $status)"
    return 1
  done
}

# A service of that name left by an aborted run would keep its own program.
zelto_scm delete Zelto >/dev/null 2>&1
zelto_wine sc create Zelto binPath= "$(zelto_winpath "$host")" >/dev/null 2>&1
zelto_service_query Zelto >/dev/null || {
  echo "sc create did not install the service"
  exit 1
}
started=$SECONDS

# Stopped through the SCM: the child talks before the stop and once more after
# it. Wine delivers no Ctrl-Break, so the file ends the child; its last line
# must be drained before the host reports STOPPED.
kind=stop
"$config" set --arg=lines --arg=stdout --arg=200 --arg=wait-file "--arg=$(zelto_winpath "$go")" \
  --arg=out --arg=bye "$child_win" >/dev/null
for ((cycle = 1; cycle <= runs[stop]; cycle++)); do
  rm -f "$go"
  mark=$(zelto_log_mark)
  start_service || continue
  line=$(zelto_service_wait Zelto running) || { fail "wait for running: $line (status $?)"; continue; }
  pid=$(zelto_field "$line" pid)
  zelto_service_hold Zelto "$work/hold" || { fail "could not hold the host"; continue; }
  line=$(zelto_service_stop Zelto) || fail "stop: $line (status $?)"
  line=$(zelto_service_wait Zelto stop_pending) || fail "wait for stop pending: $line (status $?)"
  touch "$go"
  expect_stopped_cleanly || continue
  # The drain passes on what each read finds: when it lags behind the 200
  # lines (a loaded machine), the bye written after the stop shares a read,
  # and so an entry, with the last of them. Either way the bye comes last.
  [[ "$last" == $'information\tbye\n' || "$last" == $'information\t'*$'\nbye\n' ]] ||
    fail "last entry is $(printf %q "$last"), not the child's bye"
done

# Ended by the child: the host ends with the child's code and says so.
kind=exit
"$config" set --arg=lines --arg=stderr --arg=100 --arg=exit --arg=7 "$child_win" >/dev/null
for ((cycle = 1; cycle <= runs[exit]; cycle++)); do
  mark=$(zelto_log_mark)
  start_service || continue
  pid=$(zelto_field "$line" pid)
  line=$(zelto_service_wait Zelto exited 60000) || { fail "wait for exit: $line (status $?)"; continue; }
  [ "$(zelto_field "$line" exit_code)" = 7 ] || fail "host exit code: $line"
  await_no_leftovers
  collect "$mark" "$pid"
  expect_started
  last="${entries[${#entries[@]} - 1]:-}"
  [[ "$last" == *'level=ERROR msg="service exited with error" err="exit status 7" exit_code=7'$'\n' ]] ||
    fail "last entry is $(printf %q "$last"), not the end of the child"
done

# Stopped through the SCM with the break delivered: the child talks, then
# sleeps in its one thread, which the break ends. The host must report
# STOPPED, end with 0 (read through a held handle) and log no end of its
# child.
kind=break
"$config" set --arg=lines --arg=stdout --arg=200 --arg=out --arg=ready --arg=idle "$child_win" >/dev/null
ready=$'ready\n'
for ((cycle = 1; cycle <= runs[break]; cycle++)); do
  mark=$(zelto_log_mark)
  start_service || continue
  line=$(zelto_service_wait Zelto running) || { fail "wait for running: $line (status $?)"; continue; }
  pid=$(zelto_field "$line" pid)
  zelto_service_hold Zelto "$work/hold" || { fail "could not hold the host"; continue; }
  # The break goes to a child that sleeps, not to one still starting; the
  # wait is bounded and only guards against a hang.
  for ((tries = 0; tries < 300; tries++)); do
    collect "$mark" "$pid"
    [[ "${entries[${#entries[@]} - 1]:-}" == *"$ready" ]] && break
    sleep 0.1
  done
  line=$(zelto_service_stop Zelto) || fail "stop: $line (status $?)"
  expect_stopped_cleanly || continue
  [[ "$last" == *"$ready" ]] || fail "last entry is $(printf %q "$last"), not the child's ready"
done

echo "soak: ${runs[stop]} stop, ${runs[exit]} exit and ${runs[break]} break cycles in $((SECONDS - started)) s, $failures failures, $console_refusals starts made again after Wine refused a console"
[ "$failures" = 0 ]
