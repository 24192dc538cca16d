#!/bin/bash
# zelto-service.exe end to end under Wine's real SCM: installed as the README
# tells an administrator (sc.exe, reg.exe), started, stopped, and judged by
# its event log entries, its statuses and its process exit code.
# Needs a session booted by scripts/wine-session start (service WINEDEBUG).
#   host_e2e.sh WINDOWS_BUILD_DIR
set -uo pipefail
export ZELTO_WINDOWS_BUILD="${1:?usage: $0 WINDOWS_BUILD_DIR}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=scripts/wine-lib.sh
. "$root/scripts/wine-lib.sh"

host="$ZELTO_WINDOWS_BUILD/internal/cmd/zelto-service/zelto-service.exe"
config="$root/scripts/zelto-config"
work=$(mktemp -d)
# The test child runs from a copy of this run's own: the launcher's tests
# beside this one, and the Wine 10 tier, start the same file, and Linux's
# process table tells the processes apart only by the file's path.
cp "$ZELTO_WINDOWS_BUILD/internal/platform/process/zelto-test-child.exe" "$work/"
child_win=$(zelto_winpath "$work/zelto-test-child.exe")
failed=0

cleanup() {
  zelto_scm stop Zelto >/dev/null 2>&1
  zelto_scm delete Zelto >/dev/null 2>&1
  "$config" delete >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

zelto_require_session

reg() { zelto_wine reg "$@" >/dev/null 2>&1; }
key='HKLM\Software\Vorlund\Zelto'

# The administrator's installation: the service, then the key with reg.exe.
sc_install() {
  zelto_wine sc create Zelto binPath= "$(zelto_winpath "$host")" >/dev/null 2>&1
  zelto_service_query Zelto >/dev/null || zelto_fail "sc create did not install the service"
}

reg_config() {  # PROGRAM ARGUMENTS ENVIRONMENT (reg.exe's \0-separated form)
  reg add "$key" /ve /t REG_SZ /d "$1" /f
  reg add "$key" /v Arguments /t REG_MULTI_SZ /d "$2" /f
  reg add "$key" /v Environment /t REG_MULTI_SZ /d "$3" /f
}

# Starts the service and waits until its process has ended; sets $pid and
# $exit_code, and $entries to its event log entries as "type<TAB>text".
run_until_exit() {
  local mark line
  mark=$(zelto_log_mark)
  pid='' exit_code=''
  line=$(zelto_service_start Zelto)
  # Started, or refused after the SCM's start timeout (1053) by a host that
  # ended before connecting; either way its process is gone or going.
  pid=$(zelto_field "$line" pid) || pid=''
  if [ -n "$pid" ] && [ "$pid" != 0 ]; then
    line=$(zelto_service_wait Zelto exited 60000) || zelto_fail "wait for exit: $line"
    exit_code=$(zelto_field "$line" exit_code)
  fi
  collect "$mark"
}

# A host that ends before it connects to the SCM has no process id there;
# then every entry since the mark is its own, as nothing else runs.
collect() {
  if [ -n "${pid:-}" ] && [ "$pid" != 0 ]; then
    mapfile -d '' entries < <(zelto_events --since "$1" -z --pid "$pid")
  else
    mapfile -d '' entries < <(zelto_events --since "$1" -z)
  fi
}

# Sets $got to the entry without its time stamp, which no test can know:
# "time=T". (A variable, not output: $(...) would drop the final line feed.)
plain() {
  got="${entries[$1]:-<none>}"
  if [[ "$got" =~ ^([a-z_]+$'\t')time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2})( .*)$ ]]; then
    got="${BASH_REMATCH[1]}time=T${BASH_REMATCH[3]}"
  fi
}

# expect_entry INDEX TYPE TEXT: the entry's type and exact text (time=T).
expect_entry() {
  plain "$1"
  [ "$got" = "$2"$'\t'"$3" ] || zelto_fail "entry $1 is $(printf %q "$got"), wanted $(printf %q "$2"$'\t'"$3")"
}

expect_entry_contains() {
  plain "$1"
  [[ "$got" == *"$2"* ]] || zelto_fail "entry $1 is $(printf %q "$got"), wanted it to contain $(printf %q "$2")"
}

# The log's quoted form of a text of printable ASCII.
quoted() {
  local text="${1//\\/\\\\}"
  printf '"%s"' "${text//\"/\\\"}"
}

expect_count() {
  [ "${#entries[@]}" = "$1" ] || {
    zelto_fail "${#entries[@]} entries, wanted $1:"
    printf '   %q\n' "${entries[@]}"
  }
}

expect_exit() {
  [ "${exit_code:-}" = "$1" ] || zelto_fail "host exit code ${exit_code:-<none>}, wanted $1"
}

sc_install

case_name="child prints and exits 0"
reg_config "$child_win" 'out\0warning: low disk\0exit\00' 'ZELTO_E2E=1'
run_until_exit
expect_exit 0
expect_count 3
# The words of the command decide the type of its record too.
expect_entry 0 warning "time=T level=INFO msg=\"starting program\" command=$(quoted "$child_win out warning: low disk exit 0")"$'\n'
expect_entry 1 warning "warning: low disk"$'\n'
expect_entry 2 information "time=T level=INFO msg=\"service exited\" exit_code=0"$'\n'

case_name="child exits with 3"
reg_config "$child_win" 'exit\03' 'ZELTO_E2E=1'
run_until_exit
expect_exit 3
expect_count 2
expect_entry 1 error "time=T level=ERROR msg=\"service exited with error\" err=\"exit status 3\" exit_code=3"$'\n'

case_name="the child shares the host's console"
# The precondition of every stop: the Ctrl-Break reaches only processes on
# the sender's console.
reg_config "$child_win" 'console' ''
run_until_exit
expect_exit 0
plain 1
# The report ends each id with a NUL byte, which the writer shows as U+FFFD.
ids=" ${got#information$'\t'}"
ids="${ids//$'\xef\xbf\xbd'/ }"
[[ "$ids" =~ ^(\ [0-9]+)+\ $ ]] || zelto_fail "the child reported $(printf %q "$got"), not a console process list"
[[ "$ids" == *" $pid "* ]] || zelto_fail "the host ($pid) is not on the child's console:$ids"

case_name="stop while running"
go="$work/go"
reg_config "$child_win" "out\\0ready\\0wait-file\\0$(zelto_winpath "$go")" ''
mark=$(zelto_log_mark)
line=$(zelto_service_start Zelto) || zelto_fail "start: $line"
line=$(zelto_service_wait Zelto running) || zelto_fail "wait for running: $line"
pid=$(zelto_field "$line" pid)
[ "$(zelto_field "$line" controls)" = 0x5 ] || zelto_fail "running accepts $(zelto_field "$line" controls), wanted 0x5"
# The SCM forgets the process id at STOPPED: the exit code is read through a
# handle held from now.
zelto_service_hold Zelto "$work/hold" || zelto_fail "could not hold the host's process"
line=$(zelto_service_stop Zelto) || zelto_fail "stop: $line"
line=$(zelto_service_wait Zelto stop_pending) || zelto_fail "wait for stop pending: $line"
# Wine cannot deliver the Ctrl-Break, so the child is ended from here.
touch "$go"
line=$(zelto_service_wait Zelto stopped) || zelto_fail "wait for stopped: $line"
for field in win32_exit_code=0 service_exit_code=0 checkpoint=0 wait_hint=0; do
  [[ " $line " == *" $field "* ]] || zelto_fail "stopped status lacks $field: $line"
done
zelto_stopped_host_exit "$work/hold" || zelto_fail "host exit code: $ZELTO_HOLD_LINE"
collect "$mark"
expect_count 2
expect_entry 1 information "ready"$'\n'

# The test child's processes still running: the child and whatever it
# started, all from the same file, which Wine shows as the first word of the
# process's arguments.
test_children() {
  # Through the environment: awk -v would read the backslashes as escapes.
  ps -eo stat=,args= | exe="$child_win" awk '$1 !~ /^Z/ && index(tolower($2), tolower(ENVIRON["exe"])) == 1'
}

# await_children COUNT: waits until exactly COUNT test children run; gives up
# after 30 s, which only guards against a hang.
await_children() {
  local tries
  for ((tries = 0; tries < 300; tries++)); do
    [ "$(test_children | grep -c .)" = "$1" ] && return 0
    sleep 0.1
  done
  zelto_fail "$(test_children | grep -c .) test children run, wanted $1: $(test_children)"
  return 1
}

case_name="host killed: its child and the child's child end with it"
"$config" set --dword=ContainProcessTree=1 --arg=grandchild-sleep --arg=120 --arg=out --arg=ready \
  --arg=sleep --arg=120 "$child_win" >/dev/null
line=$(zelto_service_start Zelto) || zelto_fail "start: $line"
line=$(zelto_service_wait Zelto running) || zelto_fail "wait for running: $line"
if await_children 2; then
  line=$(zelto_scm kill Zelto) || zelto_fail "kill: $line"
  await_children 0
fi

case_name="child ends while its own child holds the pipe"
"$config" set --dword=ContainProcessTree=1 --arg=out --arg=child --arg=grandchild-sleep --arg=120 \
  --arg=exit --arg=5 "$child_win" >/dev/null
run_until_exit
expect_exit 5
expect_count 4
expect_entry 1 information "child"$'\n'
expect_entry 2 information "time=T level=INFO msg=\"ended leftover processes\" count=1"$'\n'
expect_entry 3 error "time=T level=ERROR msg=\"service exited with error\" err=\"exit status 5\" exit_code=5"$'\n'
await_children 0

case_name="stop time limit ends a child that outlives its break"
# Wine 8 never delivers the break: every stop with a limit ends by it.
"$config" set --dword=ContainProcessTree=1 --dword=StopTimeout=2000 --arg=out --arg=ready \
  --arg=grandchild-sleep --arg=120 --arg=sleep --arg=120 "$child_win" >/dev/null
mark=$(zelto_log_mark)
line=$(zelto_service_start Zelto) || zelto_fail "start: $line"
line=$(zelto_service_wait Zelto running) || zelto_fail "wait for running: $line"
pid=$(zelto_field "$line" pid)
zelto_service_hold Zelto "$work/hold" || zelto_fail "could not hold the host's process"
await_children 2
line=$(zelto_service_stop Zelto) || zelto_fail "stop: $line"
line=$(zelto_service_wait Zelto stop_pending) || zelto_fail "wait for stop pending: $line"
[ "$(zelto_field "$line" wait_hint)" = 5000 ] || zelto_fail "stop pending's wait hint: $line, wanted 5000"
line=$(zelto_service_wait Zelto stopped) || zelto_fail "wait for stopped: $line"
zelto_stopped_host_exit "$work/hold" || zelto_fail "host exit code: $ZELTO_HOLD_LINE"
await_children 0
collect "$mark"
expect_count 3
expect_entry 1 information "ready"$'\n'
expect_entry 2 information "time=T level=ERROR msg=\"child did not stop in time\" timeout_ms=2000"$'\n'

case_name="configuration errors"
while IFS='|' read -r setup err; do
  "$config" delete >/dev/null
  eval "$setup"
  run_until_exit
  expect_count 1
  expect_entry 0 information "time=T level=ERROR msg=\"failed to run service\" err=\"$err\""$'\n'
  # The SCM knows no process id of a host that never connected: its exit
  # code is read from a run at the prompt, which fails the same way first.
  zelto_wine "$host" 2>/dev/null
  exit_code=$?
  expect_exit 1
done <<'CASES'
:|failed to open registry: File not found.
reg add "$key" /ve /t REG_DWORD /d 1 /f|failed to retrieve key (Default): unexpected key value type
reg add "$key" /ve /t REG_SZ /d x /f; reg add "$key" /v Arguments /t REG_SZ /d a /f|failed to retrieve key Arguments: unexpected key value type
reg add "$key" /ve /t REG_SZ /d x /f; reg add "$key" /v Arguments /t REG_MULTI_SZ /d a /f|failed to retrieve key Environment: File not found.
reg_config x a a; reg add "$key" /v OutputCodePage /t REG_DWORD /d 12345 /f|failed to retrieve key OutputCodePage: unknown code page 12345
reg_config x a a; reg add "$key" /v StopTimeout /t REG_SZ /d 2000 /f|failed to retrieve key StopTimeout: unexpected key value type
reg_config x a a; reg add "$key" /v OutputCodePage /t REG_DWORD /d 50220 /f|failed to retrieve key OutputCodePage: unusable code page 50220: Windows decodes it only without MB_ERR_INVALID_CHARS, so every line in it would show U+FFFD
CASES

case_name="expandable default kept unexpanded"
"$config" set --expand --env=A=1 '%ProgramFiles%\App\app.exe' >/dev/null
run_until_exit
expect_exit 4294967295
expect_entry 0 information "time=T level=INFO msg=\"starting program\" command=%ProgramFiles%\\App\\app.exe"$'\n'
expect_entry_contains 1 "error"$'\t'"time=T level=ERROR msg=\"service exited with error\" err="
expect_entry_contains 1 " exit_code=-1"$'\n'

case_name="arguments reach the child as configured"
"$config" set --arg=argv '--arg=two words' --arg= '--arg=say "hi"' '--arg=C:\my dir\' "$child_win" >/dev/null
run_until_exit
expect_exit 0
# The report separates items with NUL bytes, which the writer shows as U+FFFD.
sep=$'\xef\xbf\xbd'
expect_entry 1 information "$child_win${sep}argv${sep}two words${sep}${sep}say \"hi\"${sep}C:\\my dir\\${sep}"

case_name="configured environment reaches the child"
"$config" set --arg=/c '--arg=echo [%ZELTO_E2E%]' --env=ZELTO_E2E=from-registry 'C:\windows\system32\cmd.exe' >/dev/null
run_until_exit
expect_exit 0
expect_entry 1 information "[from-registry]"  # cmd writes its line break apart

# The child's entries between the host's first and last record, joined.
child_text() {
  local i
  got=''
  for ((i = 1; i < ${#entries[@]} - 1; i++)); do got+="${entries[$i]#*$'\t'}"; done
}

case_name="cmd.exe writes its console's code page, decoded"
# Under Wine 8 without a display the console's page reads as 0, and cmd.exe
# writes the ANSI page (1252) for it, as the host decodes it.
"$config" set --arg=/c --arg=echo --arg=Grüße --arg='&' --arg=echo --arg=Ünïcödé 'C:\windows\system32\cmd.exe' >/dev/null
run_until_exit
expect_exit 0
child_text
[ "$got" = $'Grüße \r\nÜnïcödé\r\n' ] || zelto_fail "cmd.exe's lines came as $(printf %q "$got")"
# Each word whole in one entry: the last byte of a line in a code page is not
# held back as if it began a UTF-8 character.
for word in Grüße Ünïcödé; do
  printf '%s\0' "${entries[@]}" | grep -qzF "$word" || zelto_fail "no entry holds $word whole"
done

case_name="OutputCodePage decodes in place of the console's page"
while IFS='|' read -r page hex text; do
  reg_config "$child_win" "bytes\0$hex" ''
  reg add "$key" /v OutputCodePage /t REG_DWORD /d "$page" /f
  run_until_exit
  expect_exit 0
  child_text
  [ "$got" = "$text" ] || zelto_fail "page $page: the child's bytes $hex came as $(printf %q "$got")"
done <<'CASES'
1252|4772fcdf65|Grüße
437|477281e165|Grüße
932|83478389815b3a20837483408343838b|エラー: ファイル
936|b4edcef3a3bacec4bcfe|错误：文件
CASES

case_name="a line in three pieces: one entry with OutputLineWait, one per read without"
# The pieces "a w", "arn", " b\n" cut the marker. Without the wait they come
# 250 ms apart: 5 ms apart, a loaded machine may read two of them at once.
while IFS='|' read -r wait pause types; do
  dwords=()
  [ -z "$wait" ] || dwords=(--dword=OutputLineWait="$wait")
  "$config" set "${dwords[@]}" --arg=pieces --arg="a warn b" --arg=3 --arg="$pause" "$child_win" >/dev/null
  run_until_exit
  expect_exit 0
  child_text
  [ "$got" = $'a warn b\n' ] || zelto_fail "wait ${wait:-none}: the line came as $(printf %q "$got")"
  got=''
  for ((i = 1; i < ${#entries[@]} - 1; i++)); do got+="${entries[$i]%%$'\t'*} "; done
  [ "$got" = "$types" ] || zelto_fail "wait ${wait:-none}: the line's entries are typed $got, wanted $types"
done <<'CASES'
5000|5|warning 
|250|information information information 
CASES

case_name="a 100,000-byte line in 4 KiB writes: entries cut only at the entry limit, every marker found"
# The limit cuts at 31,000 units, moved back before a marker that it would
# cut (the one at 30998); the markers at 4094 and 98302 are cut by writes.
# The wait is long enough that only the line's end and the limit end holds.
"$config" set --dword=OutputLineWait=10000 --arg=marked-line --arg=100000 --arg=4096 --arg=4094,30998,98302 \
  "$child_win" >/dev/null
run_until_exit
expect_exit 0
expect_count 6
types=''
for ((i = 1; i < 5; i++)); do types+="${entries[$i]%%$'\t'*} "; done
[ "$types" = "error truncated error truncated information truncated error truncated " ] ||
  zelto_fail "the line's entries are typed $types"
# Wine shows an entry's first 290 bytes or so: each starts where the one
# before it was cut.
plain 2
[[ "$got" == *$'\t'"errort text text "* ]] || zelto_fail "entry 2 does not start at the marker: $(printf %q "${got:0:60}")"
plain 3
[[ "$got" == *$'\t'"t text text "* ]] || zelto_fail "entry 3 does not start at 61998: $(printf %q "${got:0:60}")"

case_name="started from a command prompt"
"$config" set --env=A=1 "$child_win" >/dev/null
debug="$work/prompt.log"
WINEDEBUG="$ZELTO_SERVICE_WINEDEBUG" zelto_wine "$host" ignored arguments 2>"$debug"
exit_code=$?
expect_exit 1
mapfile -d '' entries < <("$root/scripts/eventlog-entries" -z "$debug")
expect_count 1
expect_entry 0 information "time=T level=ERROR msg=\"failed to run service\" err=\"Service controller connect failed.\""$'\n'

exit "$failed"
