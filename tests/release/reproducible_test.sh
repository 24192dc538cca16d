#!/bin/bash
# Two clean clones of the last commit, in directories of different depth, each
# released by scripts/release at a different time and under a different
# umask, must give byte-identical executables and zip. The MSIs are
# compared too; when they differ, what differs is printed without failing the
# test, since an MSI's package code and summary times may legitimately differ.
# Uncommitted changes are not in the clones: this tests the last commit.
#   tests/release/reproducible_test.sh [--keep-first DIR]
# --keep-first puts the first clone at DIR (which must not exist) and leaves
# it there, released, for tests/release/signed_test.sh --clone.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
head=$(git -C "$repo" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelto-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

first=$work/a
if [ "${1:-}" = --keep-first ]; then
  [ $# = 2 ] && [ ! -e "$2" ] || { echo "usage: $0 [--keep-first NEW-DIR]" >&2; exit 2; }
  first=$(realpath -m "$2")
fi
second=$work/second/clone/of/b
failed=0

# release CLONE UMASK: clones HEAD and releases it. No compiler cache: each
# clone compiles every object itself, or a cache hit would make the second
# build a copy of the first.
release() {
  local clone="$1" mask="$2"
  git clone -q --no-checkout "$repo" "$clone"
  git -C "$clone" checkout -q --detach "$head"
  if ! (cd "$clone" && umask "$mask" &&
        env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER CCACHE_DISABLE=1 \
          scripts/release) >"$clone.log" 2>&1; then
    echo "FAIL: scripts/release in $clone:"
    cat "$clone.log"
    exit 1
  fi
}

# same WHAT FILE_A FILE_B: compares two files byte for byte.
same() {
  if cmp -s "$2" "$3"; then
    echo "same: $1 ($(stat -c %s "$2") bytes, sha256 $(sha256sum <"$2" | cut -c1-16)...)"
  else
    echo "FAIL: $1 differs between the clones:"
    cmp -l "$2" "$3" | head -20 || true
    failed=1
  fi
}

release "$first" 022
# A second later: a time stamp taken from the clock would differ.
sleep 2
release "$second" 077

version=$("$first/scripts/release" --version)
name="zelto-$version-windows-x64"
exe=build/release/internal/cmd/zelto-service/zelto-service.exe

configure=build/release/internal/cmd/zelto-configure/zelto-configure.exe

same "zelto-service.exe" "$first/$exe" "$second/$exe"
same "zelto-configure.exe" "$first/$configure" "$second/$configure"
same "$name.zip" "$first/dist/$name.zip" "$second/dist/$name.zip"

# The zip holds the exe as built and the administrator's README with CRLF
# line ends, a byte-order mark and this version's package names; the PE
# header carries the commit's time.
python3 - "$first/dist/$name.zip" "$first/$exe" "$version" <<'EOF' || failed=1
import re, sys, zipfile

archive, exe, version = sys.argv[1:]
problems = []
with zipfile.ZipFile(archive) as z:
    names = z.namelist()
    if names != ["README.txt", "zelto-service.exe"]:
        problems.append(f"entries {names}")
    else:
        if z.read("zelto-service.exe") != open(exe, "rb").read():
            problems.append("its zelto-service.exe is not the built one")
        raw = z.read("README.txt")
        if not raw.startswith(b"\xef\xbb\xbf"):
            problems.append("README.txt has no UTF-8 byte-order mark")
        text = raw.decode("utf-8-sig")
        lines = text.split("\r\n")
        names = set(re.findall(r"zelto-[0-9.]+-windows-x64", text))
        if names != {f"zelto-{version}-windows-x64"}:
            problems.append(f"README.txt names the packages {sorted(names)}")
        if "\n" in text.replace("\r\n", "") or lines[0] != f"Zelto {version}":
            problems.append(f"README.txt has bare line feeds or begins with {lines[0]!r}")
        if "## What the host does" not in lines or "## For developers" in lines:
            problems.append("README.txt is not the administrator's part of README.md")
for problem in problems:
    print(f"FAIL: zip: {problem}")
sys.exit(1 if problems else 0)
EOF
stamp=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$first/$exe" | sed -n 's/^Time\/Date[[:space:]]*//p')
commit_time=$(git -C "$repo" log -1 --format=%ct "$head")
if [ "$(TZ=UTC date -d "$stamp" +%s)" = "$commit_time" ]; then
  echo "same: the PE time stamp is the commit's ($stamp)"
else
  echo "FAIL: PE time stamp $stamp, commit time $(TZ=UTC date -d "@$commit_time")"
  failed=1
fi

msi="dist/$name.msi"
if [ ! -e "$first/$msi" ] || [ ! -e "$second/$msi" ]; then
  echo "FAIL: no $name.msi in dist/"
  failed=1
elif cmp -s "$first/$msi" "$second/$msi"; then
  echo "same: $name.msi ($(stat -c %s "$first/$msi") bytes)"
else
  # Not a failure: print what differs in the summary information, the
  # tables and the streams, so that a difference beyond the codes and times
  # shows.
  echo "note: $name.msi differs between the clones; what differs:"
  diff <(msiinfo suminfo "$first/$msi") <(msiinfo suminfo "$second/$msi") || true
  mkdir "$work/msi-a" "$work/msi-b"
  msidump --tables --streams --directory "$work/msi-a" "$first/$msi" >/dev/null
  msidump --tables --streams --directory "$work/msi-b" "$second/$msi" >/dev/null
  diff -r -x _SummaryInformation.idt -x SummaryInformation "$work/msi-a" "$work/msi-b" || true
fi

grep -qF "$name.msi" "$first/dist/SHA256SUMS" || { echo "FAIL: SHA256SUMS lacks $name.msi"; failed=1; }
(cd "$first/dist" && sha256sum --quiet -c SHA256SUMS) || { echo "FAIL: SHA256SUMS does not check"; failed=1; }

[ "$failed" = 0 ] && echo "reproducible: the executables and the zip are the same bytes from both clones"
exit "$failed"
