#!/usr/bin/env bash
# Times whole tables: the program (build/vantrel, run as an operator runs
# it, input through a pipe) against the straightforward sweep of the
# benchmark (sweep_bench baseline: one thread, tables rebuilt at every
# evaluation), in one run, several repetitions each, interleaved so that
# both see the same machine.  Reports the medians, their ratio, and checks
# that every table has the same SHA-256 as the baseline's.
#
#   bench/run.sh [BUILD_DIR] [REPS] [CASES...]     CASES like 1500,3000
#   defaults: build, 5, "-151,1 1500,3000 3071,2147483647"
set -euo pipefail
build=${1:-build}
reps=${2:-5}
shift $(( $# < 2 ? $# : 2 ))
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(-151,1 1500,3000 3071,2147483647)
prog="$build/vantrel"
bench="$build/bench/sweep_bench"
# Times are read from the shell's own clock, so that no process but the
# ones timed starts between two readings.
[ -n "${EPOCHREALTIME:-}" ] || { echo "needs bash 5 (EPOCHREALTIME)" >&2; exit 2; }
for f in "$prog" "$bench"; do [ -x "$f" ] || { echo "missing $f (build first)" >&2; exit 2; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

status=0
printf '%-18s %5s %12s %12s %8s  %s\n' case reps program_s baseline_s ratio digest
for c in "${cases[@]}"; do
  lmax=${c%,*}; keta=${c#*,}
  : >"$work/p.times"; : >"$work/b.times"
  ref=""
  for ((r = 1; r <= reps; r++)); do
    t0=${EPOCHREALTIME/,/.}
    "$bench" baseline "$lmax" "$keta" "$work/b.dat" >/dev/null
    t1=${EPOCHREALTIME/,/.}
    printf '%s,%s\n%s\n' "$lmax" "$keta" "$work/p.dat" | "$prog" >"$work/p.out"
    t2=${EPOCHREALTIME/,/.}
    echo "$t1 - $t0" | bc >>"$work/b.times"
    echo "$t2 - $t1" | bc >>"$work/p.times"
    b=$(sha256sum <"$work/b.dat" | cut -c1-64)
    p=$(sha256sum <"$work/p.dat" | cut -c1-64)
    [ -n "$ref" ] || ref=$b
    if [ "$b" != "$ref" ] || [ "$p" != "$ref" ]; then
      echo "DIGEST MISMATCH for $c: baseline $b, program $p" >&2
      status=1
    fi
    [ "$(wc -l <"$work/p.out")" -eq 2 ] || { echo "console output beyond the prompts for $c" >&2; status=1; }
  done
  pm=$(median <"$work/p.times"); bm=$(median <"$work/b.times")
  printf '%-18s %5d %12.3f %12.3f %8.1f  %s\n' "$c" "$reps" "$pm" "$bm" "$(echo "$bm / $pm" | bc -l)" "${ref:0:16}"
done
exit $status
