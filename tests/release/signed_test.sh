#!/bin/bash
# A signed release of the last commit, from a clean clone. A throwaway CA made
# here by openssl issues a code-signing certificate (a .pfx with a password)
# and a time-stamp authority's certificate; timestamp_authority.py serves the
# authority on 127.0.0.1. scripts/release --sign signs with them, and
# osslsigncode verify checks, trusting that CA only: zelto-service.exe in the
# zip, both executables in the MSI (and the installer's own copy of the tool
# in its Binary table), and the MSI itself, each with its time stamp. Under
# Wine 8, in a prefix of its own, the signed MSI installs and its signed host
# runs a program. A wrong password, a certificate without its key, no password,
# and an authority that fails after the executables are signed each fail the
# release with their reason and leave dist/ as it was.
# Nothing of the CA outlives the test. Uncommitted changes are not in the
# clone: this tests the last commit.
#   tests/release/signed_test.sh [--clone DIR]
# --clone: release in DIR, a clone of the last commit that
# reproducible_test.sh --keep-first left there, so its build is already made
# (made here when DIR is missing or holds another commit).
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
head=$(git -C "$repo" rev-parse HEAD)
"$repo/scripts/deps" install windows release >&2 || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/zelto-signed.XXXXXX")
clone=$work/clone
if [ "${1:-}" = --clone ]; then
  [ $# = 2 ] || { echo "usage: $0 [--clone DIR]" >&2; exit 2; }
  clone=$(realpath -m "$2")
fi
pki=$work/pki
export ZELTO_WINEPREFIX=$work/wineprefix
# Wine 8, the machine's, whatever the caller's shell says.
unset ZELTO_WINE_ROOT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

authorities=()
cleanup() {
  local pid
  for pid in "${authorities[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  [ ! -d "$ZELTO_WINEPREFIX" ] || "$clone/scripts/wine-session" stop
  rm -rf "$work"
}
trap cleanup EXIT

# --- The throwaway CA, the publisher's .pfx and the time-stamp authority.
mkdir -p "$pki"
ssl() {
  openssl "$@" >/dev/null 2>"$pki/openssl.log" || { cat "$pki/openssl.log"; fail "openssl $*"; exit 1; }
}
# issue NAME SUBJECT EXTENSION...: NAME.key and NAME.pem, valid two days,
# issued by the CA.
issue() {
  local name="$1" subject="$2"
  shift 2
  printf '%s\n' "$@" >"$pki/$name.ext"
  ssl req -newkey rsa:2048 -noenc -keyout "$pki/$name.key" -out "$pki/$name.csr" -subj "$subject"
  ssl x509 -req -in "$pki/$name.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
    -days 2 -extfile "$pki/$name.ext" -out "$pki/$name.pem"
}
ssl req -x509 -newkey rsa:2048 -noenc -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 2 \
  -subj "/CN=Zelto Release Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
ssl req -x509 -newkey rsa:2048 -noenc -keyout "$pki/other-ca.key" -out "$pki/other-ca.pem" -days 2 \
  -subj "/CN=Another CA"
issue publisher "/CN=Zelto Release Test Publisher" "basicConstraints=CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning"
issue tsa "/CN=Zelto Release Test Time Stamps" "basicConstraints=CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=critical,timeStamping"
# Blanks in the password: it must pass whole through every pipe.
printf 'not a secret: a test password\n' >"$pki/password"
ssl pkcs12 -export -inkey "$pki/publisher.key" -in "$pki/publisher.pem" -certfile "$pki/ca.pem" \
  -out "$pki/publisher.pfx" -passout "file:$pki/password"
ssl pkcs12 -export -nokeys -in "$pki/publisher.pem" -out "$pki/no-key.pfx" -passout "file:$pki/password"
echo 01 >"$pki/tsa.serial"
cat >"$pki/tsa.cnf" <<EOF
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $pki/tsa.serial
signer_cert = $pki/tsa.pem
signer_key = $pki/tsa.key
certs = $pki/ca.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
accuracy = secs:1
EOF

# authority NAME [--fail-after N]: starts a time-stamp authority; sets `url`.
authority() {
  local name="$1" tries
  shift
  python3 "$repo/tests/release/timestamp_authority.py" "$pki/tsa.cnf" "$work/$name.port" "$@" \
    >"$work/$name.log" 2>&1 &
  authorities+=($!)
  for ((tries = 0; tries < 100; tries++)); do
    [ -f "$work/$name.port" ] && break
    sleep 0.1
  done
  [ -f "$work/$name.port" ] || { cat "$work/$name.log"; fail "the time-stamp authority $name did not start"; exit 1; }
  url="http://127.0.0.1:$(cat "$work/$name.port")/"
}

# release LOG ARG...: scripts/release in the clone, the caller's relative
# paths from there; no password in the environment unless the caller sets one.
release() {
  local log="$1"
  shift
  (cd "$clone" && scripts/release "$@") >"$log" 2>&1
}

if [ "$(git -C "$clone" rev-parse HEAD 2>/dev/null)" != "$head" ] ||
   [ -n "$(git -C "$clone" status --porcelain)" ]; then
  rm -rf "$clone"
  git clone -q --no-checkout "$repo" "$clone"
  git -C "$clone" checkout -q --detach "$head"
fi
version=$("$clone/scripts/release" --version)
name="zelto-$version-windows-x64"
dist=$clone/dist
unset ZELTO_SIGN_PASSWORD

# --- A signed release. The paths are relative, as an administrator types them.
authority good
relative_pki=$(realpath --relative-to="$clone" "$pki")
if ! release "$work/signed.log" --sign "$relative_pki/publisher.pfx" --password-file "$relative_pki/password" \
     --timestamp "$url"; then
  cat "$work/signed.log"
  fail "scripts/release --sign"
  exit 1
fi

mkdir -p "$work/zip" "$work/msi"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extract("zelto-service.exe", sys.argv[2])' \
  "$dist/$name.zip" "$work/zip" || fail "no zelto-service.exe in the zip"
msiextract -C "$work/msi" "$dist/$name.msi" >/dev/null || fail "msiextract $name.msi"
msiinfo extract "$dist/$name.msi" Binary.ZeltoConfigureBinary >"$work/binary-configure.exe" ||
  fail "no Binary.ZeltoConfigureBinary in $name.msi"
msi_service=$(find "$work/msi" -name zelto-service.exe)
msi_configure=$(find "$work/msi" -name zelto-configure.exe)

# verify WHAT FILE [print]: signed with SHA-256 by the test's publisher, time
# stamped by the test's authority, both chains ending in the test's CA.
verify() {
  local output
  if ! output=$(osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" -in "$2" 2>&1); then
    printf '%s\n' "$output"
    fail "$1: osslsigncode verify failed"
    return
  fi
  [ "${3:-}" != print ] || printf '== osslsigncode verify: %s\n%s\n' "$1" "$output"
  grep -qE 'Message digest algorithm +: SHA256' <<<"$output" || fail "$1: not signed with SHA-256"
  grep -q 'Subject: /CN=Zelto Release Test Publisher' <<<"$output" || fail "$1: not the test publisher's signature"
  grep -q 'Timestamp Server Signature verification: ok' <<<"$output" || fail "$1: no verified time stamp"
}
verify "zelto-service.exe in the zip" "$work/zip/zelto-service.exe" print
verify "zelto-configure.exe in the MSI" "$msi_configure" print
verify "$name.msi" "$dist/$name.msi" print
verify "zelto-service.exe in the MSI" "$msi_service"
verify "zelto-configure.exe in the MSI's Binary table" "$work/binary-configure.exe"
cmp -s "$work/zip/zelto-service.exe" "$msi_service" || fail "the zip and the MSI hold different zelto-service.exe"
cmp -s "$msi_configure" "$work/binary-configure.exe" ||
  fail "the MSI installs another zelto-configure.exe than it runs from its Binary table"
# A verification that trusts another CA must fail, or the ones above prove nothing.
if osslsigncode verify -CAfile "$pki/other-ca.pem" -TSA-CAfile "$pki/other-ca.pem" -in "$dist/$name.msi" \
     >/dev/null 2>&1; then
  fail "$name.msi verifies against a CA that did not issue its certificate"
fi
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check the signed files"
[ "$(cut -d' ' -f3 "$dist/SHA256SUMS" | tr '\n' ' ')" = "$name.msi $name.zip " ] ||
  fail "SHA256SUMS lists: $(cut -d' ' -f3 "$dist/SHA256SUMS" | tr '\n' ' ')"

# --- Refused signings: each fails with its reason, leaving dist/ as it was.
snapshot() { (cd "$dist" && ls -l --time-style=+%s.%N && sha256sum -- *); }
before=$(snapshot)
# refused CASE TEXT ARG...: scripts/release ARG... fails and says TEXT.
refused() {
  local case_name="$1" text="$2"
  shift 2
  if release "$work/$case_name.log" "$@"; then
    fail "$case_name: the release succeeded"
  elif ! grep -qF -- "$text" "$work/$case_name.log"; then
    tail -n 15 "$work/$case_name.log"
    fail "$case_name: its output does not say \"$text\""
  else
    echo "refused: $case_name: $(grep -F -- "$text" "$work/$case_name.log" | head -n 1)"
  fi
  [ "$(snapshot)" = "$before" ] || fail "$case_name: dist/ changed"
  [ ! -e "$clone/build/release/dist" ] || fail "$case_name: its unfinished release is left in the build dir"
}
ZELTO_SIGN_PASSWORD=wrong refused "wrong password" "wrong password" --sign "$pki/publisher.pfx"
refused "no private key" "holds no private key" --sign "$pki/no-key.pfx" --password-file "$pki/password"
refused "no password" "needs the certificate's password" --sign "$pki/publisher.pfx"
# The executables get their time stamps, the MSI does not: the password from
# the environment works, and a release that fails after signing leaves
# nothing half-signed behind.
authority failing --fail-after 2
ZELTO_SIGN_PASSWORD="$(head -n 1 "$pki/password")" refused "time stamp of the MSI fails" \
  "failed to sign $name.msi" --sign "$pki/publisher.pfx" --timestamp "$url"

# --- Under Wine 8: the signed MSI installs and the signed host runs a program.
if ! "$clone/scripts/wine-session" start >"$work/wine-session.log" 2>&1; then
  cat "$work/wine-session.log"
  fail "wine-session start"
  exit 1
fi
# shellcheck source=scripts/wine-lib.sh
. "$clone/scripts/wine-lib.sh"
mark=$(zelto_log_mark)
install_log=$work/install.log
zelto_wine msiexec /i "$(zelto_winpath "$dist/$name.msi")" /qn /l*v "$(zelto_winpath "$install_log")" \
  'PROGRAM=C:\windows\system32\hostname.exe' >/dev/null 2>&1
status=$?
installed="$ZELTO_WINEPREFIX/drive_c/Program Files/Zelto"
if [ "$status" != 0 ]; then
  [ -f "$install_log" ] && iconv -f UTF-16LE -t UTF-8 "$install_log" | tr -d '\r' | tail -n 25
  fail "msiexec /i of the signed $name.msi: exit status $status"
else
  cmp -s "$installed/zelto-service.exe" "$msi_service" || fail "the installed zelto-service.exe is not the signed one"
  cmp -s "$installed/zelto-configure.exe" "$msi_configure" ||
    fail "the installed zelto-configure.exe is not the signed one"
  # The installer started the service: the host logs its start of the
  # program, then the program's output.
  for ((tries = 0; tries < 300; tries++)); do
    zelto_events --since "$mark" | grep -q 'msg="starting program"' && break
    sleep 0.1
  done
  if entries=$(zelto_events --since "$mark") && grep -q 'msg="starting program".*hostname.exe' <<<"$entries"; then
    echo "ran under Wine: the signed host: $(grep -m 1 'msg="starting program"' <<<"$entries")"
  else
    printf '%s\n' "$entries"
    fail "the signed zelto-service.exe did not start its program under Wine"
  fi
fi

[ "$failed" = 0 ] && echo "signed_test: every check passed"
exit "$failed"
