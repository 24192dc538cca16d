# Sourced by bench/run: statistics, the machine's description, and the
# README's figure block. Functions only; no measuring here.

# calc EXPRESSION: awk's arithmetic, six significant digits.
calc() { awk "BEGIN { printf \"%.6g\", $1 }"; }

# summary DECIMALS VALUE...: "median [min .. max]".
summary() {
  local decimals=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v d="$decimals" '
    { v[NR] = $1 }
    END {
      if (NR == 0) { print "n/a"; exit }
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.*f [%.*f .. %.*f]", d, m, d, v[1], d, v[NR]
    }'
}

# mib_per_s BYTES_PER_SECOND...: one MiB/s figure per line.
mib_per_s() { printf '%s\n' "$@" | awk '{ printf "%.1f\n", $1 / 1048576 }'; }

# bytes_per_second CSV NAME: the bytes_per_second of each repetition of one
# Google Benchmark, in the order the runs finished (aggregates left out).
bytes_per_second() {
  awk -F, -v name="\"$2\"" '$1 == name { print $6 }' "$1"
}

machine_text() {
  local cpu memory wine
  cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
  memory=$(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)
  wine=$(/usr/lib/wine/wine64 --version 2>/dev/null || echo "wine ?")
  echo "$(nproc) cores of ${cpu:-an unknown CPU}, $memory GiB, $(uname -sr), $wine, $(x86_64-w64-mingw32-g++-posix -dumpversion 2>/dev/null | sed 's/^/mingw g++ /')"
}

# section_sizes EXE: the loaded sections' sizes in KiB.
section_sizes() {
  x86_64-w64-mingw32-objdump -h "$1" | awk '
    $2 ~ /^\./ && $2 != ".bss" {
      size = 0; hex = tolower($3)
      for (i = 1; i <= length(hex); i++) size = size * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
      if ($2 == ".pdata" || $2 == ".xdata") unwind += size; else if ($2 == ".text" || $2 == ".rdata") named[$2] = size; else other += size
    }
    END { printf ".text %.0f KiB, .rdata %.0f KiB, unwind tables %.0f KiB, rest %.0f KiB", named[".text"] / 1024, named[".rdata"] / 1024, unwind / 1024, other / 1024 }'
}

# replace_figures README FIGURES: the text between the README's figure
# markers becomes the figures file.
replace_figures() {
  local readme=$1 figures=$2 out
  grep -q '^<!-- figures:begin -->$' "$readme" && grep -q '^<!-- figures:end -->$' "$readme" || {
    echo "bench: $readme has no figure markers" >&2
    return 1
  }
  out=$(mktemp)
  awk -v figures="$figures" '
    /^<!-- figures:end -->$/ { skipping = 0 }
    !skipping { print }
    /^<!-- figures:begin -->$/ { while ((getline line < figures) > 0) print line; skipping = 1 }
  ' "$readme" >"$out"
  mv "$out" "$readme"
}
