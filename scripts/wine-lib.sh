# Sourced by the demo and by end-to-end test scripts: the Wine session, the
# service helpers over tests/tools' zelto-scm.exe, and the event log entries
# of the session log. Functions only; sourcing it starts nothing. The
# configuration key is scripts/zelto-config's, never written here.
#
#   ZELTO_WINDOWS_BUILD   the Windows build tree (default build/windows)
#   ZELTO_WINEPREFIX      the Wine prefix (default build/wineprefix)
#
#   zelto_session_start [WINEDEBUG]   boot the session; stops it again on EXIT
#   zelto_session_stop
#   zelto_session_log                 path of the session's stderr
#   zelto_wine EXE [ARG...]           run a Windows program (exit status: low byte only)
#   zelto_winpath PATH                the Windows form of a Linux path
#   zelto_scm COMMAND NAME [ARG...]   zelto-scm.exe; one status or error line
#   zelto_service_install NAME EXE [ARG...]
#   zelto_service_start NAME [ARG...] / _stop / _query / _delete NAME
#   zelto_service_wait NAME STATE [TIMEOUT_MS]   STATE as for zelto-scm, or exited
#   zelto_service_hold NAME FILE [TIMEOUT_MS]   hold the service's process
#                                     open in the background (zelto-scm hold,
#                                     output in FILE) until it ends
#   zelto_hold_result FILE            wait for that hold; sets ZELTO_HOLD_LINE
#                                     to its final line, with exit_code=N read
#                                     through the held handle (never call it in
#                                     $(...): a subshell cannot wait for it)
#   zelto_stopped_host_exit FILE      that wait, for a host that reported
#                                     STOPPED: fails unless it ended with 0
#   zelto_field LINE KEY              the value of KEY=... in a zelto-scm line
#   zelto_log_mark                    the session log's size, for zelto_events
#   zelto_events [--since MARK] [eventlog-entries options]
#   zelto_statuses [--since MARK] PID the states (1 stopped .. 4 running) that
#                                     process PID reported, in order; needs
#                                     trace+service in the session's WINEDEBUG
#
# For test scripts:
#   zelto_require_session             ends the script with 1 unless a session
#                                     is booted
#   zelto_fail TEXT...                says "FAIL [$case_name]: TEXT" (without
#                                     the brackets when case_name is unset)
#                                     and sets failed=1

ZELTO_ROOT="${ZELTO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
ZELTO_WINDOWS_BUILD="${ZELTO_WINDOWS_BUILD:-$ZELTO_ROOT/build/windows}"
# shellcheck source=scripts/wine-env
. "$ZELTO_ROOT/scripts/wine-env"

zelto_session_start() {
  "$ZELTO_ROOT/scripts/wine-session" start "${1:-$ZELTO_SERVICE_WINEDEBUG}"
  # Wine must end even when the caller fails half-way.
  trap zelto_session_stop EXIT
}

zelto_session_stop() {
  "$ZELTO_ROOT/scripts/wine-session" stop
}

zelto_session_log() {
  echo "$WINEPREFIX/session.log"
}

zelto_wine() {
  "$ZELTO_ROOT/scripts/wine-exec" "$@"
}

# Drive Z: is the Linux root in every Wine prefix.
zelto_winpath() {
  local path
  path=$(realpath -m "$1")
  echo "Z:${path//\//\\}"
}

# One argument as CommandLineToArgvW reads it back: quoted when it must be,
# with the backslashes before a quote (or the closing quote) doubled.
zelto_quote_arg() {
  local arg="$1"
  if [ -n "$arg" ] && [[ "$arg" != *[[:space:]\"]* ]]; then
    printf '%s' "$arg"
    return
  fi
  local out='"' backslashes=0 i c
  for ((i = 0; i < ${#arg}; i++)); do
    c="${arg:i:1}"
    if [ "$c" = '\' ]; then
      backslashes=$((backslashes + 1))
      continue
    fi
    if [ "$c" = '"' ]; then
      backslashes=$((backslashes * 2 + 1))
    fi
    out+=$(printf '%*s' "$backslashes" '' | tr ' ' '\\')"$c"
    backslashes=0
  done
  out+=$(printf '%*s' $((backslashes * 2)) '' | tr ' ' '\\')'"'
  printf '%s' "$out"
}

zelto_scm() {
  local scm="$ZELTO_WINDOWS_BUILD/tests/tools/zelto-scm.exe"
  if [ ! -f "$scm" ]; then
    echo "zelto_scm: $scm is not built" >&2
    return 2
  fi
  zelto_wine "$scm" "$@"
}

# The service runs EXE (a Linux path) with ARGs as its command line.
zelto_service_install() {
  local name="$1" exe="$2" command arg
  shift 2
  command=$(zelto_quote_arg "$(zelto_winpath "$exe")")
  for arg in "$@"; do command+=" $(zelto_quote_arg "$arg")"; done
  zelto_scm create "$name" "$command"
}

zelto_service_start() { zelto_scm start "$@"; }
zelto_service_stop() { zelto_scm stop "$1"; }
zelto_service_query() { zelto_scm query "$1"; }
zelto_service_delete() { zelto_scm delete "$1"; }

zelto_service_wait() {
  zelto_scm wait "$1" "$2" "${3:-30000}"
}

# The hold runs in the background; this returns once the handle is open (or
# the hold failed), so a stop sent afterwards cannot outrun it. Sets
# ZELTO_HOLD_JOB for zelto_hold_result. Bounded by the hold's own timeout.
zelto_service_hold() {
  local name="$1" file="$2" tries
  zelto_scm hold "$name" "${3:-60000}" >"$file" 2>&1 &
  ZELTO_HOLD_JOB=$!
  for ((tries = 0; tries < 600; tries++)); do
    # The background job may not have made the file yet.
    grep -q '^holding pid=' "$file" 2>/dev/null && return 0
    kill -0 "$ZELTO_HOLD_JOB" 2>/dev/null || break
    sleep 0.05
  done
  echo "zelto_service_hold: $(cat "$file")" >&2
  return 1
}

zelto_hold_result() {
  wait "$ZELTO_HOLD_JOB"
  local status=$?
  ZELTO_HOLD_LINE=$(tail -n 1 "$1")
  return "$status"
}

# zelto_stopped_host_exit FILE: waits for the hold on a host that reported
# STOPPED; succeeds only if the host's process ended, and with 0.
zelto_stopped_host_exit() {
  zelto_hold_result "$1" && [ "$(zelto_field "$ZELTO_HOLD_LINE" exit_code)" = 0 ]
}

zelto_field() {
  local line="$1" key="$2" word
  for word in $line; do
    if [ "${word%%=*}" = "$key" ]; then
      echo "${word#*=}"
      return 0
    fi
  done
  return 1
}

zelto_log_mark() {
  local log
  log=$(zelto_session_log)
  if [ -f "$log" ]; then stat -c %s "$log"; else echo 0; fi
}

zelto_events() {
  local since=0
  if [ "${1:-}" = --since ]; then
    since="$2"
    shift 2
  fi
  tail -c +"$((since + 1))" "$(zelto_session_log)" | "$ZELTO_ROOT/scripts/eventlog-entries" "$@"
}

# Wine traces every SetServiceStatus call on trace+service as
# "pid:tid:trace:service:SetServiceStatus HANDLE TYPE STATE ...".
zelto_statuses() {
  local since=0
  if [ "${1:-}" = --since ]; then
    since="$2"
    shift 2
  fi
  tail -c +"$((since + 1))" "$(zelto_session_log)" |
    awk -v pid="$(printf '%04x' "$1")" -F'[: ]+' '
      $1 == pid && $3 == "trace" && $4 == "service" && $5 == "SetServiceStatus" {
        state = $8; sub(/^0x/, "", state)  # 1 to 7: one hex digit
        printf "%s%s", sep, state; sep = " "
      }
      END { print "" }'
}

zelto_require_session() {
  [ -f "$(zelto_session_log)" ] && return 0
  echo "no Wine session: run scripts/wine-session start first"
  exit 1
}

zelto_fail() {
  echo "FAIL${case_name:+ [$case_name]}: $*"
  failed=1
}
