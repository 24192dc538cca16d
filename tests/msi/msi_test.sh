#!/bin/bash
# The MSI under Wine 8's msiexec engine (msi.dll): built by packaging/msi/build
# from this build's executables, installed with properties beside a planted
# C:\Program.exe, run, upgraded without properties, removed, installed without
# PROGRAM, given the values msiexec's command line cannot carry under Wine and
# values it must refuse, and made to fail after the configuration is written
# (a first install, an upgrade, an uninstall) to show the key's rollback, and
# given restart delays and the host's settings; installed as NT SERVICE\Zelto, with
# the key's DACL read back with RegGetKeySecurity; and with secrets kept out of its log.
# Judged by the registry as `reg export` writes it (exact types and data), the
# files, the service's states and the demo child's event log entries.
# What Wine 8 cannot show, checked against the fake Windows instead
# (internal/cmd/zelto-configure): its StopServices does not wait, so an
# upgrade never meets a service still stop pending, and the start rule for
# that state is the fake's; `msiexec /f` (repair) is not implemented; a
# failed installation returns 1627 where Windows returns 1603.
# Runs on a Wine machine of its own, the prefix ZELTO_WINEPREFIX with "-msi"
# appended (build/wineprefix-msi by default): its installs, upgrades and
# removals meet nothing of the other Windows tests (the SCM, HKLM, the
# Application log), so it runs beside them instead of after them. It boots
# that session itself (the prefix too, the first time) and ends it on exit.
#   msi_test.sh WINDOWS_BUILD_DIR
set -uo pipefail
export ZELTO_WINDOWS_BUILD="${1:?usage: $0 WINDOWS_BUILD_DIR}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
export ZELTO_WINEPREFIX="${ZELTO_WINEPREFIX:-$root/build/wineprefix}-msi"
# shellcheck source=scripts/wine-lib.sh
. "$root/scripts/wine-lib.sh"

msi_tool="$ZELTO_WINDOWS_BUILD/tests/tools/zelto-msi.exe"
key_security_tool="$ZELTO_WINDOWS_BUILD/tests/tools/zelto-key-security.exe"
planted_tool="$ZELTO_WINDOWS_BUILD/tests/tools/zelto-planted.exe"
planted="$WINEPREFIX/drive_c/Program.exe"
child="$ZELTO_WINDOWS_BUILD/tests/tools/zelto-demo-child.exe"
host="$ZELTO_WINDOWS_BUILD/internal/cmd/zelto-service/zelto-service.exe"
configure="$ZELTO_WINDOWS_BUILD/internal/cmd/zelto-configure/zelto-configure.exe"
installed="$WINEPREFIX/drive_c/Program Files/Zelto"
config_key='HKLM\Software\Vorlund\Zelto'
vendor_key='HKLM\Software\Vorlund'
snapshot_key='HKLM\Software\Vorlund\Zelto.InstallerSnapshot'
service_key='HKLM\System\CurrentControlSet\Services\Zelto'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\Zelto'
# Windows' Application log always holds other sources; a fresh Wine prefix
# holds none, and an uninstall removes the keys it leaves empty up the path,
# so without a neighbour the Application key itself would go and the next
# test to register a source would find no log to register it in.
neighbour_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\ZeltoMsiTestNeighbour'
work=$(mktemp -d)
failed=0
case_name=setup

cleanup() {
  local package
  for package in "$work"/*.msi; do
    [ -f "$package" ] && "$root/scripts/wine-exec" "$msi_tool" uninstall "$(zelto_winpath "$package")" \
      "$(zelto_winpath "$work/cleanup.log")" >/dev/null 2>&1
  done
  zelto_scm stop Zelto >/dev/null 2>&1
  zelto_scm delete Zelto >/dev/null 2>&1
  "$root/scripts/zelto-config" delete >/dev/null 2>&1
  zelto_wine reg delete "$neighbour_key" /f >/dev/null 2>&1
  rm -f "$planted" "${planted%.exe}.ran"
  rm -rf "$work"
  "$root/scripts/wine-session" stop
}
trap cleanup EXIT

# Never piped: the session would hold CTest's pipe open.
if ! "$root/scripts/wine-session" start >"$work/wine-session.log" 2>&1; then
  cat "$work/wine-session.log"
  zelto_fail "wine-session start in $ZELTO_WINEPREFIX"
  exit 1
fi
zelto_wine reg add "$neighbour_key" /f >/dev/null 2>&1

build_package() {  # VERSION OUTPUT
  "$root/packaging/msi/build" "$1" "$ZELTO_WINDOWS_BUILD" "$2" >"$work/build-$1.log" 2>&1 || {
    cat "$work/build-$1.log"
    zelto_fail "packaging/msi/build $1 failed"
    exit 1
  }
}

# msi install|uninstall PACKAGE [PROPERTIES]: through msi.dll; prints the
# log's tail when the result is not the wanted one ($want: 0 by default, or
# "failure" for any other result).
msi() {
  local verb="$1" package="$2" log line
  log="$work/$verb-$(basename "$package" .msi)-$RANDOM.log"
  line=$(zelto_wine "$msi_tool" "$verb" "$(zelto_winpath "$package")" "$(zelto_winpath "$log")" "${@:3}" | tr -d '\r')
  if [ "${want:-0}" = failure ] && [[ "$line" =~ ^result=[1-9][0-9]*$ ]]; then
    return
  fi
  if [ "$line" != "result=${want:-0}" ]; then
    zelto_fail "$verb $(basename "$package"): $line, wanted result=${want:-0}"
    [ -f "$log" ] && tr -d '\r' <"$log" | tail -n 25 | sed 's/^/   | /'
  fi
}

product_state() {  # PACKAGE: -1 not installed, 5 installed
  local code
  code=$(msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
  zelto_field "$(zelto_wine "$msi_tool" state "$code" | tr -d '\r')" state
}

# Sets the array `values` to NAME -> DATA of KEY's values as `reg export`
# writes them (@ the default value; "text", dword:..., hex(N):...), and
# `key_exists`; continuation lines are joined.
read_key() {
  local file="$work/export.reg" line name
  values=()
  key_exists=0
  rm -f "$file"
  zelto_wine reg export "$1" "$(zelto_winpath "$file")" /y >/dev/null 2>&1 || return 0
  [ -f "$file" ] || return 0
  key_exists=1
  while IFS= read -r line; do
    [[ "$line" == @=* || "$line" == \"*\"=* ]] || continue
    if [[ "$line" == @=* ]]; then
      name=@
    else
      name="${line#\"}"
      name="${name%%\"=*}"
    fi
    values[$name]="${line#*=}"
  done < <(iconv -f UTF-16LE -t UTF-8 "$file" | tr -d '\r' | sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' |
           awk '/^\[/ { n++ } n == 1')
}
declare -A values

# The data as reg export writes it.
hex_units() {  # TEXT: UTF-16LE units as "41,00,42,00", nothing for ""
  [ -n "$1" ] || return 0
  printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ',,' | sed 's/^,//; s/,$//'
}
multi_data() {  # ENTRY...: every entry NUL-ended, then the list's NUL
  local data="" entry units
  for entry in "$@"; do
    units=$(hex_units "$entry")
    data+="${units:+$units,}00,00,"
  done
  echo "hex(7):${data}00,00"
}
expand_data() {
  local units
  units=$(hex_units "$1")
  echo "hex(2):${units:+$units,}00,00"
}
string_data() {
  local text="${1//\\/\\\\}"
  echo "\"${text//\"/\\\"}\""
}

expect_value() {  # NAME DATA (of the key read last)
  [ "${values[$1]-<missing>}" = "$2" ] || zelto_fail "$key_name value $1 is ${values[$1]-<missing>}, wanted $2"
}

expect_names() {  # NAME...: exactly these values
  local got wanted
  got=$(printf '%s\n' "${!values[@]}" | sort | tr '\n' ' ')
  wanted=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$got" = "$wanted" ] || zelto_fail "$key_name holds values [$got], wanted [$wanted]"
}

# The host's settings default to a 30 s stop limit, a contained tree and a
# 100 ms wait for the rest of a line.
expect_config() {  # PROGRAM|- ARGUMENTS_DATA ENVIRONMENT_DATA [STOP_TIMEOUT_DATA [CONTAIN_PROCESS_TREE_DATA [OUTPUT_LINE_WAIT_DATA]]]
  key_name=$config_key
  read_key "$config_key"
  [ "$key_exists" = 1 ] || { zelto_fail "$config_key is missing"; return; }
  if [ "$1" = - ]; then
    expect_names Arguments Environment InstallerRestartDelays InstallerServiceAccount StopTimeout ContainProcessTree \
      OutputLineWait
  else
    expect_names @ Arguments Environment InstallerRestartDelays InstallerServiceAccount StopTimeout ContainProcessTree \
      OutputLineWait
    expect_value @ "$(string_data "$1")"
  fi
  expect_value Arguments "$2"
  expect_value Environment "$3"
  expect_value StopTimeout "${4:-dword:00007530}"
  expect_value ContainProcessTree "${5:-dword:00000001}"
  expect_value OutputLineWait "${6:-dword:00000064}"
}

expect_registration() {
  key_name=$service_key
  read_key "$service_key"
  [ "$key_exists" = 1 ] || { zelto_fail "the service is not registered"; return; }
  expect_value Type dword:00000010
  expect_value Start dword:00000002
  expect_value ErrorControl dword:00000001
  expect_value ObjectName "$(string_data "${account:-LocalSystem}")"
  expect_value DisplayName "$(string_data Zelto)"
  expect_value Description "$(string_data 'Runs the program configured in HKLM\Software\Vorlund\Zelto and writes its output to the Application event log.')"
  # In double quotes, or the SCM splits it at the blank in "Program Files".
  local path='"C:\Program Files\Zelto\zelto-service.exe"'
  case "${values[ImagePath]-}" in
    "$(expand_data "$path")" | "$(string_data "$path")") ;;
    *) zelto_fail "ImagePath is ${values[ImagePath]-<missing>}, wanted $path" ;;
  esac

  key_name=$source_key
  read_key "$source_key"
  expect_names CustomSource EventMessageFile TypesSupported
  expect_value CustomSource dword:00000001
  expect_value EventMessageFile "$(expand_data '%SystemRoot%\System32\EventCreate.exe')"
  expect_value TypesSupported dword:00000007

  cmp -s "$host" "$installed/zelto-service.exe" || zelto_fail "zelto-service.exe is not installed as built"
  cmp -s "$configure" "$installed/zelto-configure.exe" || zelto_fail "zelto-configure.exe is not installed as built"
}

expect_no_configuration() {
  local key
  for key in "$config_key" "$vendor_key" "$snapshot_key"; do
    read_key "$key"
    [ "$key_exists" = 0 ] || zelto_fail "$key is left behind"
  done
}

expect_nothing_left() {  # PACKAGE...
  local package key
  for key in "$config_key" "$vendor_key" "$snapshot_key" "$service_key" "$source_key"; do
    read_key "$key"
    [ "$key_exists" = 0 ] || zelto_fail "$key is left behind"
  done
  [ ! -e "$installed" ] || zelto_fail "$installed is left behind: $(ls "$installed" | tr '\n' ' ')"
  for package in "$@"; do
    [ "$(product_state "$package")" = -1 ] || zelto_fail "$(basename "$package") is still registered"
  done
}

expect_state() {  # STATE
  local line
  line=$(zelto_service_query Zelto)
  [ "$(zelto_field "$line" state)" = "$1" ] || zelto_fail "the service is ${line}, wanted state=$1"
}

# The service's own SID, NT SERVICE\Zelto, derived here as Windows derives
# it: S-1-5-80- and the SHA-1 of the upper-case name in UTF-16LE, as five
# little-endian 32-bit numbers.
service_sid=$(python3 -c 'import hashlib, struct
print("S-1-5-80-" + "-".join(map(str, struct.unpack("<5I", hashlib.sha1("ZELTO".encode("utf-16-le")).digest()))))')
private_sddl="D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;$service_sid)"
key_sddl() {  # KEY below HKLM: its DACL as SDDL, read back with RegGetKeySecurity
  local line
  line=$(zelto_wine "$key_security_tool" "$1" | tr -d '\r')
  echo "${line#sddl=}"
}
expect_private() {  # KEY
  local sddl
  sddl=$(key_sddl "$1")
  [ "$sddl" = "$private_sddl" ] || zelto_fail "$1 has the DACL $sddl, wanted $private_sddl"
}

old="$work/zelto-1.0.0.msi"
new="$work/zelto-1.0.1.msi"
build_package 1.0.0 "$old"
build_package 1.0.1 "$new"
stop_file="$work/stop"
child_win=$(zelto_winpath "$child")
stop_win=$(zelto_winpath "$stop_file")

case_name="install with properties"
# Where an unquoted service path would let the SCM run it as LocalSystem.
cp "$planted_tool" "$planted"
mark=$(zelto_log_mark)
# Windows msiexec's form of the properties: "" is one quote inside a value.
msi install "$old" "PROGRAM=\"$child_win\" ARGUMENTS=\"$stop_win \"\"two words\"\" \\\"\"quoted\\\"\" end\" ENVIRONMENT=\"OTHER=1 \"\"DEMO_GREETING=hello, a=b\"\" LAST=;\""
expect_registration
args_data=$(multi_data "$stop_win" "two words" '"quoted"' end)
env_data=$(multi_data OTHER=1 "DEMO_GREETING=hello, a=b" "LAST=;")
expect_config "$child_win" "$args_data" "$env_data"
[ "$(product_state "$old")" = 5 ] || zelto_fail "1.0.0 is not registered as installed"

case_name="the installation started the service"
line=$(zelto_service_wait Zelto running 60000) || zelto_fail "not running: $line"
pid=$(zelto_field "$line" pid)
for ((i = 0; i < 100; i++)); do
  mapfile -d '' entries < <(zelto_events --since "$mark" -z --pid "$pid")
  ((${#entries[@]} >= 5)) && break
  sleep 0.2
done
printf '%s\n' "${entries[@]}" | grep -q 'DEMO_GREETING from the registry is "hello, a=b"' ||
  zelto_fail "no greeting with the configured environment among: $(printf '%q ' "${entries[@]}")"
printf '%s\n' "${entries[@]}" | grep -q '^error'$'\t''error: job 5 failed' ||
  zelto_fail "no error entry of the demo child among: $(printf '%q ' "${entries[@]}")"
[ ! -e "${planted%.exe}.ran" ] ||
  zelto_fail "the planted C:\\Program.exe ran: $(iconv -f UTF-16LE -t UTF-8 "${planted%.exe}.ran")"
rm -f "$planted"

case_name="stop"
line=$(zelto_service_stop Zelto) || zelto_fail "stop: $line"
# Wine cannot deliver the Ctrl-Break: the demo child watches its stop file.
touch "$stop_file"
line=$(zelto_service_wait Zelto stopped 60000) || zelto_fail "not stopped: $line"
rm -f "$stop_file"

case_name="upgrade without properties keeps the configuration and starts the service again"
msi install "$new"
expect_registration
expect_config "$child_win" "$args_data" "$env_data"
line=$(zelto_service_wait Zelto running 60000) || zelto_fail "not running after the upgrade: $line"
line=$(zelto_service_stop Zelto) || zelto_fail "stop after the upgrade: $line"
touch "$stop_file"
line=$(zelto_service_wait Zelto stopped 60000) || zelto_fail "not stopped after the upgrade: $line"
rm -f "$stop_file"
[ "$(product_state "$old")" = -1 ] || zelto_fail "1.0.0 is still registered after the upgrade"
[ "$(product_state "$new")" = 5 ] || zelto_fail "1.0.1 is not registered as installed"

case_name="uninstall"
msi uninstall "$new"
expect_nothing_left "$old" "$new"
zelto_service_query Zelto >/dev/null && zelto_fail "the service still exists"

case_name="install as NT SERVICE\Zelto: the account, a private key, and the service starts and logs"
mark=$(zelto_log_mark)
msi install "$old" "PROGRAM=\"$child_win\" ARGUMENTS=\"$stop_win\" ENVIRONMENT=\"DEMO_GREETING=private\" SERVICE_ACCOUNT=\"NT SERVICE\\Zelto\""
account='NT SERVICE\Zelto' expect_registration
expect_private 'Software\Vorlund\Zelto'
echo "msi_test: the configuration key's DACL after an install: $(key_sddl 'Software\Vorlund\Zelto')"
line=$(zelto_scm sid-type Zelto | tr -d '\r')
echo "msi_test: the service's SID type as Wine reports it: $line"
line=$(zelto_service_wait Zelto running 60000) || zelto_fail "not running as NT SERVICE\\Zelto: $line"
pid=$(zelto_field "$line" pid)
for ((i = 0; i < 100; i++)); do
  mapfile -d '' entries < <(zelto_events --since "$mark" -z --pid "$pid")
  ((${#entries[@]} >= 5)) && break
  sleep 0.2
done
printf '%s\n' "${entries[@]}" | grep -q 'DEMO_GREETING from the registry is "private"' ||
  zelto_fail "no greeting of the service as NT SERVICE\\Zelto among: $(printf '%q ' "${entries[@]}")"
line=$(zelto_service_stop Zelto) || zelto_fail "stop: $line"
touch "$stop_file"
line=$(zelto_service_wait Zelto stopped 60000) || zelto_fail "not stopped: $line"
rm -f "$stop_file"

case_name="an upgrade without SERVICE_ACCOUNT keeps NT SERVICE\Zelto and the private key"
msi install "$new"
account='NT SERVICE\Zelto' expect_registration
expect_private 'Software\Vorlund\Zelto'
line=$(zelto_service_wait Zelto running 60000) || zelto_fail "not running after the upgrade: $line"
line=$(zelto_service_stop Zelto) || zelto_fail "stop after the upgrade: $line"
touch "$stop_file"
line=$(zelto_service_wait Zelto stopped 60000) || zelto_fail "not stopped after the upgrade: $line"
rm -f "$stop_file"
msi uninstall "$new"
expect_nothing_left "$old" "$new"

# Windows Installer leaves MsiHiddenProperties' values out of the verbose log,
# and the actions that carry them hide their command lines. Wine 8's msi.dll
# ignores MsiHiddenProperties: its closing list of properties,
# "Property(S): ENVIRONMENT = ...", shows them (measured). Everything else
# must not. A program that is not there: the service stays stopped.
case_name="ARGUMENTS and ENVIRONMENT stay out of the verbose log but for Wine's property list"
hidden_log="$work/hidden.log"
zelto_wine "$msi_tool" install "$(zelto_winpath "$old")" "$(zelto_winpath "$hidden_log")" \
  'PROGRAM=C:\Hidden\app.exe ARGUMENTS="--token argsecret42" ENVIRONMENT="TOKEN=envsecret42"' >/dev/null
[ -s "$hidden_log" ] || zelto_fail "no verbose log"
for secret in argsecret42 envsecret42; do
  shown=$(grep -a "$secret" "$hidden_log" | tr -d '\r' | grep -Ev '^Property\((S|C)\): (ARGUMENTS|ENVIRONMENT) = ')
  [ -z "$shown" ] || zelto_fail "the verbose log shows $secret: $(head -n 5 <<<"$shown")"
done
echo "msi_test: Wine's verbose log lists the hidden properties: $(grep -ac 'Property(S): \(ARGUMENTS\|ENVIRONMENT\) = ' "$hidden_log") lines"
msi uninstall "$old"
expect_nothing_left "$old"

case_name="install without PROGRAM"
msi install "$old"
expect_registration
expect_config - "$(multi_data)" "$(multi_data)"
expect_state STOPPED
msi uninstall "$old"
expect_nothing_left "$old"

# Wine's msiexec drops every double quote of its command line, and the
# property parser of its msi.dll runs past a value with three or more quotes
# in a row ("""" for an empty argument). A package whose Property table holds
# the values, as a transform would set them, reaches the same custom actions.
case_name="values only the Property table carries under Wine"
hard="$work/zelto-hard.msi"
cp "$old" "$hard"
property_rows() {  # NAME VALUE...
  local rows=""
  while [ $# -gt 0 ]; do
    rows+="INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('$1', '${2//\'/\'\'}')"$'\n'
    shift 2
  done
  printf '%s' "$rows"
}
while IFS= read -r query; do
  msibuild "$hard" -q "$query" || zelto_fail "msibuild: $query"
done < <(property_rows PROGRAM 'C:\My App\app.exe' \
  ARGUMENTS 'a "" "say \"hi\"" "C:\my dir\\" \"q\" ""' \
  ENVIRONMENT '"GREETING=say \"hi\" to a=b" EMPTY= "P=C:\my dir\\"')
msi install "$hard"
expect_config 'C:\My App\app.exe' "$(multi_data a "" 'say "hi"' 'C:\my dir\' '"q"' "")" \
  "$(multi_data 'GREETING=say "hi" to a=b' EMPTY= 'P=C:\my dir\')"
msi uninstall "$hard"
expect_nothing_left "$hard"

# The recovery actions. Wine's SCM answers ChangeServiceConfig2W with success
# and keeps nothing (QueryServiceConfig2W fails with 124, Wine 8 and 10), so
# the actions the service gets are checked against the fake only. Here: an
# install that makes the call succeeds, the delays it used are remembered
# beside the configuration, an upgrade without the property uses those, and a
# malformed value fails the install with nothing left.
expect_remembered() {  # DELAYS
  key_name=$config_key
  read_key "$config_key"
  expect_value InstallerRestartDelays "$(string_data "$1")"
}
case_name="restart delays: the defaults"
msi install "$old"
expect_remembered 5,10,60
msi uninstall "$old"
expect_nothing_left "$old"

case_name="restart delays: a value, kept by an upgrade without the property"
msi install "$old" "RESTART_DELAYS=\" 1, 2,3600\""
expect_remembered 1,2,3600
# The upgrade writes the remembered delays back in their own form, which
# shows it read them: as an administrator might have edited them.
zelto_wine reg add "$config_key" /v InstallerRestartDelays /t REG_SZ /d "1, 2, 3600" /f >/dev/null 2>&1
msi install "$new"
expect_remembered 1,2,3600
msi uninstall "$new"
expect_nothing_left "$old" "$new"

case_name="restart delays: an empty value sets none, and an upgrade keeps none"
msi install "$old" 'RESTART_DELAYS=""'
expect_remembered ""
msi install "$new"
expect_remembered ""
msi uninstall "$new"
expect_nothing_left "$old" "$new"

case_name="restart delays: a malformed value fails the install"
want=failure msi install "$old" "PROGRAM=\"$child_win\" RESTART_DELAYS=5,,60"
expect_nothing_left "$old"
zelto_service_query Zelto >/dev/null && zelto_fail "the service exists"

# The host's stop limit, process tree and line wait: what a given value
# writes, and that an upgrade without the properties keeps what it finds,
# here values an administrator changed after the install.
case_name="settings: given values, kept by an upgrade without the properties"
msi install "$old" "STOP_TIMEOUT=12 CONTAIN_PROCESS_TREE=0 OUTPUT_LINE_WAIT=250"
expect_config - "$(multi_data)" "$(multi_data)" dword:00002ee0 dword:00000000 dword:000000fa
zelto_wine reg add "$config_key" /v StopTimeout /t REG_DWORD /d 7000 /f >/dev/null 2>&1
zelto_wine reg add "$config_key" /v OutputLineWait /t REG_DWORD /d 40 /f >/dev/null 2>&1
msi install "$new"
expect_config - "$(multi_data)" "$(multi_data)" dword:00001b58 dword:00000000 dword:00000028
msi uninstall "$new"
expect_nothing_left "$old" "$new"

case_name="settings: an empty STOP_TIMEOUT is no limit, an empty OUTPUT_LINE_WAIT one entry per read"
msi install "$old" 'STOP_TIMEOUT="" CONTAIN_PROCESS_TREE=1 OUTPUT_LINE_WAIT=""'
expect_config - "$(multi_data)" "$(multi_data)" dword:00000000 dword:00000001 dword:00000000
msi uninstall "$old"
expect_nothing_left "$old"

case_name="a program path that ends in a backslash keeps it, and the arguments stay apart"
msi install "$old" 'PROGRAM="C:\My Apps\" ARGUMENTS="--flag value"'
expect_config 'C:\My Apps\' "$(multi_data --flag value)" "$(multi_data)"
msi uninstall "$old"
expect_nothing_left "$old"

# Windows reports 1603; Wine 8 reports 1627. Each is refused before the key
# is written or by the tool's first write, and the rollback leaves nothing.
# The installer's log shows only the tool's exit code: the reason must reach
# the Application event log, which Wine keeps nowhere but prints on its
# eventlog debug channel of the tool's process (the custom action inherits
# the installing process's WINEDEBUG and standard error under Wine).
refused=(
  "PROGRAM=C:\\App\\app.exe ENVIRONMENT=novalue|is not NAME=value"
  'PROGRAM="   "|PROGRAM is blank'
  'PROGRAM=bin\app.exe|is not an absolute path'
  'PROGRAM=C:\App\app.exe ARGUMENTS="A=1 ""B=2 C=3"|has a double quote that is never closed'
  'ARGUMENTS=--port|are written only with PROGRAM'
  'PROGRAM=C:\App\app.exe STOP_TIMEOUT=2.5|is not a whole number of seconds'
  'STOP_TIMEOUT=4294968|is longer than the longest, 4294967 seconds'
  'CONTAIN_PROCESS_TREE=yes|is not 0 or 1'
  'OUTPUT_LINE_WAIT=0.5|is not a whole number of milliseconds'
  'PROGRAM=C:\App\app.exe SERVICE_ACCOUNT=CONTOSO\alice|is an account with a password, which the installer never takes'
)
for row in "${refused[@]}"; do
  properties=${row%%|*} reason=${row#*|}
  case_name="refused: $properties"
  rm -f "$work/eventlog.txt"
  WINEDEBUG=-all,err+eventlog want=failure msi install "$old" "$properties" 2>"$work/eventlog.txt"
  grep 'err:eventlog:ReportEventW' "$work/eventlog.txt" | grep -qF -- "$reason" ||
    zelto_fail "no error event with \"$reason\" among: $(grep 'err:eventlog:ReportEventW' "$work/eventlog.txt")"
  expect_nothing_left "$old"
done

# A package built for the test with one more action, after the
# configuration is written and the service started, that fails when
# ZELTO_TEST_FAIL is set: the tool's copy in the Binary table with a verb it
# refuses. Whatever else Wine rolls back, the key must be as it was.
failing_package() {  # PACKAGE OUTPUT [SEQUENCE]
  cp "$1" "$2"
  msibuild "$2" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('ZeltoTestFailure', 3074, 'ZeltoConfigureBinary', 'fail-for-the-test')" &&
    msibuild "$2" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('ZeltoTestFailure', 'ZELTO_TEST_FAIL', ${3:-5960})" ||
    zelto_fail "msibuild: cannot add the failing action to $2"
}
old_failing="$work/zelto-1.0.0-failing.msi"
new_failing="$work/zelto-1.0.1-failing.msi"
failing_package "$old" "$old_failing"
failing_package "$new" "$new_failing"

case_name="a failed first install leaves no configuration"
want=failure msi install "$old_failing" "PROGRAM=C:\\Old\\old.exe ARGUMENTS=--old ZELTO_TEST_FAIL=1"
expect_no_configuration
[ "$(product_state "$old_failing")" = -1 ] || zelto_fail "1.0.0 is registered after a failed first install"

case_name="a failed upgrade keeps the old configuration"
msi install "$old_failing" "PROGRAM=C:\\Old\\old.exe ARGUMENTS=--old ENVIRONMENT=OLD=1"
old_args=$(multi_data --old)
old_env=$(multi_data OLD=1)
expect_config 'C:\Old\old.exe' "$old_args" "$old_env"
want=failure msi install "$new_failing" "PROGRAM=C:\\New\\new.exe ARGUMENTS=--new ENVIRONMENT=NEW=1 STOP_TIMEOUT=5 CONTAIN_PROCESS_TREE=0 ZELTO_TEST_FAIL=1"
expect_config 'C:\Old\old.exe' "$old_args" "$old_env"
read_key "$snapshot_key"
[ "$key_exists" = 0 ] || zelto_fail "the snapshot is left behind"
expect_private 'Software\Vorlund\Zelto'
[ "$(product_state "$old_failing")" = 5 ] || zelto_fail "1.0.0 is not installed after the failed upgrade"
[ "$(product_state "$new_failing")" = -1 ] || zelto_fail "1.0.1 is registered after the failed upgrade"

case_name="a failed uninstall keeps the configuration"
want=failure msi uninstall "$old_failing" "ZELTO_TEST_FAIL=1"
expect_config 'C:\Old\old.exe' "$old_args" "$old_env"
read_key "$snapshot_key"
[ "$key_exists" = 0 ] || zelto_fail "the snapshot is left behind"
msi uninstall "$old_failing"
expect_nothing_left "$old_failing" "$new_failing"

# A snapshot that an earlier installation left (it never committed nor rolled
# back) and an installation that fails before its own snapshot: its rollback
# must not put the stale one back over the configuration.
case_name="a stale snapshot is never restored"
# A configuration made by hand, and the snapshot beside it of an installation
# that was cut off. Wine's msiexec runs every rollback action it passed when
# the installation fails, even one the failure came before (measured).
early_failing="$work/zelto-1.0.0-early-failing.msi"
failing_package "$old" "$early_failing" 1942
zelto_wine reg add "$config_key" /ve /t REG_SZ /d 'C:\Current\current.exe' /f >/dev/null 2>&1
zelto_wine reg add "$snapshot_key" /v Existed /t REG_DWORD /d 3 /f >/dev/null 2>&1
zelto_wine reg add "$snapshot_key\\Configuration" /ve /t REG_SZ /d 'C:\Stale\stale.exe' /f >/dev/null 2>&1
want=failure msi install "$early_failing" "PROGRAM=C:\\New\\new.exe ZELTO_TEST_FAIL=1"
key_name=$config_key
read_key "$config_key"
expect_names @
expect_value @ "$(string_data 'C:\Current\current.exe')"
[ "$(product_state "$early_failing")" = -1 ] || zelto_fail "1.0.0 is registered after a failed first install"
zelto_wine reg delete "$vendor_key" /f >/dev/null 2>&1
expect_nothing_left "$early_failing"

[ "$failed" = 0 ] && echo "msi_test: every case passed"
exit "$failed"
