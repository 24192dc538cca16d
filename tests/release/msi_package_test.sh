#!/bin/bash
# What packaging/msi/build writes beyond wixl, checked on Linux with stand-in
# executables (the package's tables do not look inside them): the same
# inputs give the same bytes; another executable of the same version gives
# another package code and the same product code; both files carry the
# version; the key's snapshot, rollback and commit run the tool's copy from
# the Binary table, as the types Windows Installer reads say, the rollback
# after the snapshot; ARGUMENTS and ENVIRONMENT stay out of the log.
#   tests/release/msi_package_test.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelto-msi-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

stand_ins() {  # DIR TEXT: a build dir whose two executables hold TEXT
  mkdir -p "$1/internal/cmd/zelto-service" "$1/internal/cmd/zelto-configure"
  printf 'MZ host %s' "$2" >"$1/internal/cmd/zelto-service/zelto-service.exe"
  printf 'MZ tool %s' "$2" >"$1/internal/cmd/zelto-configure/zelto-configure.exe"
}
build() {  # BUILD_DIR OUTPUT
  "$root/packaging/msi/build" 1.2.3 "$1" "$2" >"$2.log" 2>&1 || { cat "$2.log"; fail "build of $2"; exit 1; }
}
table() {  # MSI TABLE: its rows without the two header lines
  msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4
}
package_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }
product_code() { table "$1" Property | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }

stand_ins "$work/one" one
stand_ins "$work/two" two
build "$work/one" "$work/a.msi"
build "$work/one" "$work/b.msi"
build "$work/two" "$work/c.msi"

cmp -s "$work/a.msi" "$work/b.msi" || fail "two builds of the same inputs differ"
[ -n "$(package_code "$work/a.msi")" ] || fail "no package code"
[ "$(package_code "$work/a.msi")" != "$(package_code "$work/c.msi")" ] ||
  fail "other executables of one version share the package code $(package_code "$work/a.msi")"
[ "$(product_code "$work/a.msi")" = "$(product_code "$work/c.msi")" ] || fail "one version, two product codes"

versions=$(table "$work/a.msi" File | awk -F'\t' '{ print $1 "=" $5 }' | sort | tr '\n' ' ')
[ "$versions" = "ZeltoConfigureExe=1.2.3.0 ZeltoServiceExe=1.2.3.0 " ] || fail "File versions: $versions"

actions=$(table "$work/a.msi" CustomAction | awk -F'\t' '$1 ~ /Snapshot|Restore|Discard/ { print $1, $2, $3, $4 }' |
          sort | tr '\n' ';')
wanted="ZeltoDiscardSnapshot 3650 ZeltoConfigureBinary discard;"
wanted+="ZeltoRestoreConfiguration 3394 ZeltoConfigureBinary restore [ZeltoInstallation];"
wanted+="ZeltoSnapshotConfiguration 3074 ZeltoConfigureBinary snapshot [ZeltoInstallation];"
[ "$actions" = "$wanted" ] || fail "snapshot actions: $actions, wanted $wanted"
msiinfo streams "$work/a.msi" | grep -qx 'Binary.ZeltoConfigureBinary' || fail "no tool in the Binary table"

# The rollback action enters the script only after this installation's own
# snapshot, so a stale one is never put back.
sequence() { table "$work/a.msi" InstallExecuteSequence | awk -F'\t' -v a="$1" '$1 == a { print $3 }'; }
snapshot_at=$(sequence ZeltoSnapshotConfiguration) restore_at=$(sequence ZeltoRestoreConfiguration)
[ -n "$snapshot_at" ] && [ -n "$restore_at" ] && ((restore_at > snapshot_at)) ||
  fail "the restore ($restore_at) does not come after the snapshot ($snapshot_at)"
property() { table "$work/a.msi" Property | awk -F'\t' -v p="$1" '$1 == p { print $2 }'; }
[ "$(property MsiHiddenProperties)" = "ARGUMENTS;ENVIRONMENT" ] ||
  fail "MsiHiddenProperties: $(property MsiHiddenProperties)"
[[ ";$(property SecureCustomProperties);" == *";SERVICE_ACCOUNT;"* ]] ||
  fail "SERVICE_ACCOUNT is not secure: $(property SecureCustomProperties)"
# Their command lines hide their targets from the log (0x2000).
hidden=$(table "$work/a.msi" CustomAction | awk -F'\t' '$4 ~ /\[(ARGUMENTS|ENVIRONMENT)\]/ { print $1, $2 }' | sort |
         tr '\n' ';')
wanted="ZeltoWriteArguments 11282;ZeltoWriteDefaults 11282;ZeltoWriteEnvironment 11282;"
[ "$hidden" = "$wanted" ] || fail "actions with ARGUMENTS or ENVIRONMENT: $hidden, wanted $wanted"

[ "$failed" = 0 ] && echo "msi_package_test: every check passed"
exit "$failed"
