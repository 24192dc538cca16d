#!/bin/bash
# The stop path of zelto-service.exe under Wine 10's SCM, where the host's
# Ctrl-Break reaches the child: stop request, break to the child's group,
# the child ends, STOPPED, and the host ends with 0. Wine 10 ends the main
# thread of the child instead of running its handler, so a single-threaded
# child ends and a child with a second thread keeps running.
# Needs a Wine 10 session: ZELTO_WINE_ROOT set and scripts/wine-session
# start, whose service WINEDEBUG then traces every SetServiceStatus call.
#   stop_e2e.sh WINDOWS_BUILD_DIR
set -uo pipefail
export ZELTO_WINDOWS_BUILD="${1:?usage: $0 WINDOWS_BUILD_DIR}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=scripts/wine-lib.sh
. "$root/scripts/wine-lib.sh"

host="$ZELTO_WINDOWS_BUILD/internal/cmd/zelto-service/zelto-service.exe"
config="$root/scripts/zelto-config"
# Inside the build tree: Wine in its root sees that, not this machine's /tmp.
work=$(mktemp -d -p "$ZELTO_WINDOWS_BUILD" stop-e2e.XXXXXX)
# The test child runs from a copy of this run's own: the Wine 8 tests beside
# this tier start the same file, and Linux's process table tells the
# processes apart only by the file's path.
cp "$ZELTO_WINDOWS_BUILD/internal/platform/process/zelto-test-child.exe" "$work/"
child_win=$(zelto_winpath "$work/zelto-test-child.exe")
go="$work/go"
failed=0

# Ends only what this test started: the file ends a child that outlived its
# break, and the stop request a host that is still running.
cleanup() {
  touch "$go"
  zelto_scm stop Zelto >/dev/null 2>&1
  zelto_scm wait Zelto stopped 30000 >/dev/null 2>&1
  zelto_scm delete Zelto >/dev/null 2>&1
  "$config" delete >/dev/null 2>&1
  wait
  rm -rf "$work"
}
trap cleanup EXIT

[ -n "${ZELTO_WINE_ROOT:-}" ] || {
  echo "needs Wine 10: set ZELTO_WINE_ROOT (scripts/wine-root) and start its session"
  exit 1
}
zelto_require_session

children() {
  # Through the environment: awk -v would read the backslashes as escapes.
  ps -eo pid=,args= | exe="$child_win" awk 'index(tolower($2), tolower(ENVIRON["exe"])) == 1'
}

# Threads of the Linux process PID that still run. Once the main thread has
# ended, the process's command line reads empty, so it is found by pid.
live_threads() {
  local task state count=0
  for task in /proc/"$1"/task/*; do
    state=$(awk '/^State:/ { print $2 }' "$task/status" 2>/dev/null) || continue
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ] && count=$((count + 1))
  done
  echo "$count"
}

# await_entry MARK PID TEXT: waits until the host PID has logged an entry
# holding TEXT; gives up after 30 s, which only guards against a hang.
await_entry() {
  local tries entry
  for ((tries = 0; tries < 300; tries++)); do
    mapfile -d '' entries < <(zelto_events --since "$1" -z --pid "$2")
    for entry in "${entries[@]}"; do [[ "$entry" == *"$3"* ]] && return 0; done
    sleep 0.1
  done
  zelto_fail "no entry holding $(printf %q "$3"); entries: $(printf '%q ' "${entries[@]}")"
  return 1
}

# Starts the service with the configured child and waits for its line;
# sets $mark, $pid and $child_pid (the child's Linux process), and holds the
# host's process for its exit code.
start_service() {
  mark=$(zelto_log_mark)
  line=$(zelto_service_start Zelto) || { zelto_fail "start: $line"; return 1; }
  line=$(zelto_service_wait Zelto running) || { zelto_fail "wait for running: $line"; return 1; }
  pid=$(zelto_field "$line" pid)
  zelto_service_hold Zelto "$work/hold" || { zelto_fail "could not hold the host's process"; return 1; }
  await_entry "$mark" "$pid" "ready" || return 1
  child_pid=$(children | awk '{ print $1; exit }')
  [ -n "$child_pid" ] || { zelto_fail "no child process found"; return 1; }
}

# The host's exit code read through the held handle, and the statuses it
# reported since the start: start pending, running, stop pending, stopped
# (and stopped once more from the dispatcher, unless the process ended
# first), nothing in between.
expect_clean_stop() {
  local states
  zelto_stopped_host_exit "$work/hold" || zelto_fail "host exit code: $ZELTO_HOLD_LINE"
  states=$(zelto_statuses --since "$mark" "$pid")
  [[ "$states" == "2 4 3 1" || "$states" == "2 4 3 1 1" ]] ||
    zelto_fail "reported states $states, wanted 2 4 3 1 (start pending, running, stop pending, stopped)"
  [ "$(live_threads "$child_pid")" = 0 ] && [ -z "$(children)" ] ||
    zelto_fail "child left running: $(live_threads "$child_pid") threads of $child_pid; $(children)"
}

# A service of that name left by an aborted run would keep its own program.
zelto_scm delete Zelto >/dev/null 2>&1
zelto_wine sc create Zelto binPath= "$(zelto_winpath "$host")" >/dev/null 2>&1
zelto_service_query Zelto >/dev/null || {
  echo "sc create did not install the service"
  exit 1
}

case_name="the break ends a single-threaded child"
"$config" set --arg=out --arg=ready --arg=idle "$child_win" >/dev/null
if start_service; then
  zelto_wine sc stop Zelto >/dev/null 2>&1 || zelto_fail "sc stop failed"
  line=$(zelto_service_wait Zelto stopped) || zelto_fail "wait for stopped: $line"
  for field in win32_exit_code=0 service_exit_code=0; do
    [[ " $line " == *" $field "* ]] || zelto_fail "stopped status lacks $field: $line"
  done
  expect_clean_stop
  mapfile -d '' entries < <(zelto_events --since "$mark" -z --pid "$pid")
  [ "${#entries[@]}" = 2 ] && [ "${entries[1]}" = $'information\tready\n' ] ||
    zelto_fail "entries $(printf '%q ' "${entries[@]}"), wanted the start and the child's line only"
  for entry in "${entries[@]}"; do
    [[ "$entry" != *'msg="service exited'* ]] || zelto_fail "a stopped service logged its end: $(printf %q "$entry")"
  done
fi

case_name="a child that outlives its break keeps the stop pending"
rm -f "$go"
"$config" set --arg=exit-watch "--arg=$(zelto_winpath "$go")" --arg=out --arg=ready --arg=idle "$child_win" >/dev/null
if start_service; then
  zelto_wine sc stop Zelto >/dev/null 2>&1 || zelto_fail "sc stop failed"
  # The break arrived: Wine 10 ended the child's main thread, and its second
  # thread says so.
  await_entry "$mark" "$pid" "main thread ended"
  line=$(zelto_service_query Zelto)
  [ "$(zelto_field "$line" state)" = STOP_PENDING ] || zelto_fail "state after the break: $line"
  [ "$(zelto_statuses --since "$mark" "$pid")" = "2 4 3" ] ||
    zelto_fail "reported states $(zelto_statuses --since "$mark" "$pid") before the child ended, wanted 2 4 3"
  kill -0 "$ZELTO_HOLD_JOB" 2>/dev/null && ! grep -q exit_code= "$work/hold" ||
    zelto_fail "the host ended while its child ran: $(cat "$work/hold")"
  [ "$(live_threads "$child_pid")" -gt 0 ] || zelto_fail "the child ended on its break"
  touch "$go"
  line=$(zelto_service_wait Zelto stopped) || zelto_fail "wait for stopped once the child ended: $line"
  expect_clean_stop
fi

case_name="with a time limit, a child that ends on its break ends by itself"
"$config" set --dword=ContainProcessTree=1 --dword=StopTimeout=20000 --arg=out --arg=ready --arg=idle \
  "$child_win" >/dev/null
if start_service; then
  zelto_wine sc stop Zelto >/dev/null 2>&1 || zelto_fail "sc stop failed"
  # Long before the 20 s of the limit: only the break can have ended it.
  line=$(zelto_service_wait Zelto stopped 10000) || zelto_fail "wait for stopped: $line"
  expect_clean_stop
  mapfile -d '' entries < <(zelto_events --since "$mark" -z --pid "$pid")
  for entry in "${entries[@]}"; do
    [[ "$entry" != *'did not stop in time'* ]] || zelto_fail "the limit ended a child that ended on its break"
  done
fi

case_name="with a time limit, a child that outlives its break is ended at the limit"
rm -f "$go"
"$config" set --dword=ContainProcessTree=1 --dword=StopTimeout=2000 --arg=exit-watch "--arg=$(zelto_winpath "$go")" \
  --arg=out --arg=ready --arg=idle "$child_win" >/dev/null
if start_service; then
  zelto_wine sc stop Zelto >/dev/null 2>&1 || zelto_fail "sc stop failed"
  await_entry "$mark" "$pid" "main thread ended"
  # Nothing here ends the child: only the limit can.
  await_entry "$mark" "$pid" 'msg="child did not stop in time" timeout_ms=2000'
  line=$(zelto_service_wait Zelto stopped) || zelto_fail "wait for stopped: $line"
  expect_clean_stop
fi

exit "$failed"
