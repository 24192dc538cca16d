#!/bin/bash
# The rig against Wine's real SCM: zelto-probe-service.exe runs as a service
# through the helpers of scripts/wine-lib.sh, and what zelto-scm.exe and
# scripts/eventlog-entries report must be exactly what the probe did.
# Needs a session booted by scripts/wine-session start (service WINEDEBUG).
#   rig_service_test.sh WINDOWS_BUILD_DIR
set -uo pipefail
export ZELTO_WINDOWS_BUILD="${1:?usage: $0 WINDOWS_BUILD_DIR}"
# shellcheck source=scripts/wine-lib.sh
. "$(dirname "$0")/../../scripts/wine-lib.sh"

probe="$ZELTO_WINDOWS_BUILD/tests/tools/zelto-probe-service.exe"
name="ZeltoRigProbe$$"
failed=0

expect_field() {
  local what="$1" line="$2" key="$3" wanted="$4" got
  got=$(zelto_field "$line" "$key") || got="<none>"
  [ "$got" = "$wanted" ] || zelto_fail "$what: $key is $got, wanted $wanted (line: $line)"
}

# Runs a helper and checks its exit status; its line goes to $line.
expect_status() {
  local what="$1" wanted="$2" status
  shift 2
  line=$("$@")
  status=$?
  [ "$status" = "$wanted" ] || zelto_fail "$what: exit status $status, wanted $wanted (line: $line)"
}

# A probe left running by a failed check is stopped; the SCM deletes a
# service once it has stopped.
cleanup() {
  zelto_scm stop "$name" >/dev/null 2>&1
  zelto_scm delete "$name" >/dev/null 2>&1
}
trap cleanup EXIT

zelto_require_session

# --- a service that runs, reports events and stops with its own exit code ---
# Text escapes are the probe's: \n, \t and \uXXXX, surrogate pairs included.
expect_status "install" 0 zelto_service_install "$name" "$probe" \
  --event error 'service exited\nexit_code=3' \
  --event warning 'Gr\u00fc\u00dfe \ud83d\ude00 "quoted" back\\slash\tTAB' \
  --event information 'plain text with spaces' \
  --stop-code 42
expect_field "installed" "$line" state STOPPED
mark=$(zelto_log_mark)

expect_status "start" 0 zelto_service_start "$name"
expect_status "wait for running" 0 zelto_service_wait "$name" running
expect_field "running" "$line" state RUNNING
pid=$(zelto_field "$line" pid)
[ "${pid:-0}" -gt 0 ] || zelto_fail "running service has no process id: $line"

expect_status "stop" 0 zelto_service_stop "$name"
expect_status "wait for stopped" 0 zelto_service_wait "$name" stopped
expect_field "stopped" "$line" win32_exit_code 1066
expect_field "stopped" "$line" service_exit_code 42

expected=$(mktemp)
actual=$(mktemp)
printf 'error\tservice exited\nexit_code=3\0warning\tGr\303\274\303\237e \360\237\230\200 "quoted" back\\slash\tTAB\0information\tplain text with spaces\0' >"$expected"
zelto_events --since "$mark" -z --pid "$pid" >"$actual"
cmp -s "$expected" "$actual" || {
  zelto_fail "event log entries of the probe differ"
  diff <(od -c "$expected") <(od -c "$actual") | head -20
}
rm -f "$expected" "$actual"

# --- exact failures where Wine's sc prints nothing ---
# timeout 0: the state is read once, so this cannot depend on timing.
expect_status "waiting for a state that will not come" 3 zelto_service_wait "$name" running 0
expect_field "timed out" "$line" state STOPPED
expect_status "stopping a stopped service" 1 zelto_service_stop "$name"
expect_field "not active" "$line" error 1062
expect_status "querying a missing service" 1 zelto_service_query "${name}Missing"
expect_field "missing" "$line" error 1060
expect_status "installing twice" 1 zelto_service_install "$name" "$probe"
expect_field "exists" "$line" error 1073

# --- a process that ends without reporting STOPPED, with a 32-bit code ---
expect_status "delete" 0 zelto_service_delete "$name"
expect_status "install the ending probe" 0 zelto_service_install "$name" "$probe" --exit 4294967295
expect_status "start the ending probe" 0 zelto_service_start "$name"
expect_status "wait for its process" 0 zelto_service_wait "$name" exited 30000
expect_field "ended" "$line" exit_code 4294967295

exit "$failed"
