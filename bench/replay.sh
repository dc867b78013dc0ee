#!/usr/bin/env bash
# Replays a Boltzmann code's own calls for Phi (bench/workloads/) on one
# thread, in one run: the library of an earlier release (full grids), this
# tree's library (full grids, and rows wanted from the node below where the
# code reads them) and the straightforward reference fill of bench/replay.cpp,
# interleaved workload by workload so that all see the same machine.  Prints
# CPU seconds, recurrence steps and values per second (medians over REPS),
# the ratios to the release's full fill and to the reference, and the
# reference's largest deviation from this tree's library.
#
#   bench/replay.sh [-b BUILD] [-r REPS] [-k EVERY] [-c] [-R COMMIT] [WORKLOAD...]
#
#   -b BUILD    this tree's build directory, configured Release (default: build;
#               configured here if it does not exist)
#   -r REPS     rounds of the four replays (default 1)
#   -k EVERY    replay every EVERY-th call only (default 1: all), a quick look
#   -c          check that `from` gives 0 below each row's chi_from and the
#               full grid's values within the accuracy from there on (after
#               the clock; one more pass), counting the bits that differ
#   -R COMMIT   the release to compare with (default cdda75b); its library is
#               built once into BUILD/replay-release-COMMIT (the commit's tree
#               taken with git archive, tests, benchmarks and install off)
#   WORKLOAD    open, closed (default: both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=build reps=1 every=1 check=0 release=cdda75b
while getopts "b:r:k:cR:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    r) reps=$OPTARG ;;
    k) every=$OPTARG ;;
    c) check=1 ;;
    R) release=$OPTARG ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(open closed)
for w in "${workloads[@]}"; do
  [ -f "$root/bench/workloads/class-$w.calls.gz" ] || { echo "no workload $w (bench/workloads/class-$w.calls.gz)" >&2; exit 2; }
done

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# This tree's replay, Release.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$type" = Release ] || { echo "$build is a $type build; the figures are of Release builds" >&2; exit 2; }
cmake --build "$build" --target replay -j 2 >/dev/null
current="$build/bench/replay"

# The release's library, and the same replay source against its header (the
# release has no vantrel_phi_grid_from: replay.cpp leaves `from` out there).
rel="$build/replay-release-$release"
if [ ! -f "$rel/src/CMakeLists.txt" ]; then
  rm -rf "$rel/src"
  mkdir -p "$rel/src"
  git -C "$root" archive "$release" | tar -x -C "$rel/src"
fi
if [ ! -f "$rel/build/CMakeCache.txt" ]; then
  cmake -S "$rel/src" -B "$rel/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVANTREL_TESTS=OFF \
    -DVANTREL_BENCH=OFF -DVANTREL_INSTALL=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$rel/build" --target vantrel_shared -j 2 >/dev/null
"${CXX:-c++}" -std=c++20 -O2 -ffp-contract=off -fno-fast-math -Wall -Wextra -I "$rel/src/include" \
  -o "$rel/replay" "$root/bench/replay.cpp" -L "$rel/build/lib" -lvantrel -Wl,-rpath,"$(cd "$rel/build/lib" && pwd)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for w in "${workloads[@]}"; do gzip -dc "$root/bench/workloads/class-$w.calls.gz" >"$work/$w.calls"; done

field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" | head -1; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

echo "machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "release $release ($(git -C "$root" log -1 --format=%cd --date=short "$release")), this tree $(git -C "$root" describe --always --dirty)," \
  "$([ "$every" = 1 ] && echo "every call" || echo "every $every-th call"), $reps round(s), one thread, CPU time"
status=0
runs=("release:full:$rel/replay full" "current:full:$current full" "current:from:$current from" "reference::$current reference")
for ((r = 1; r <= reps; r++)); do
  for w in "${workloads[@]}"; do
    for run in "${runs[@]}"; do
      name=${run%%:*}; rest=${run#*:}; mode=${rest%%:*}; cmd=${rest#*:}
      extra=()
      [ "$mode" = from ] && [ "$check" = 1 ] && [ "$r" = 1 ] && extra=(--check)
      # shellcheck disable=SC2086
      out=$($cmd "$work/$w.calls" --every "$every" "${extra[@]}") || { echo "$name $mode on $w failed:" >&2; echo "$out" >&2; status=1; }
      key="$w.$name${mode:+.$mode}"
      echo "$out" | head -1 | field cpu_s >>"$work/$key.cpu"
      echo "$out" | head -1 >"$work/$key.line"
      echo "$out" | sed -n '2,$p' >>"$work/$key.notes"
    done
  done
done

printf '\n%-8s %-16s %6s %9s %10s %10s %10s %12s\n' workload run calls "CPU s" "steps/s" "values/s" "x release" "x reference"
for w in "${workloads[@]}"; do
  base=$(median <"$work/$w.release.full.cpu")
  ref=$(median <"$work/$w.reference.cpu")
  for key in release.full current.full current.from reference; do
    line=$(cat "$work/$w.$key.line")
    cpu=$(median <"$work/$w.$key.cpu")
    calls=$(echo "$line" | field calls)
    steps=$(echo "$line" | field steps)
    values=$(echo "$line" | field values)
    awk -v w="$w" -v k="${key/./ }" -v n="$calls" -v c="$cpu" -v s="$steps" -v v="$values" -v b="$base" -v f="$ref" \
      'BEGIN {printf "%-8s %-16s %6d %9.3f %10.3g %10.3g %10.2f %12.2f\n", w, k, n, c, s / c, v / c, b / c, f / c}'
  done
  wanted=$(field wanted <"$work/$w.current.from.line")
  echo "         (from: $(awk -v x="$wanted" 'BEGIN {printf "%.0f", 100 * x}') % of the values wanted)"
done
echo
for w in "${workloads[@]}"; do
  sed "s/^/$w reference /" "$work/$w.reference.notes" | awk '!seen[$0]++'
  [ "$check" = 1 ] && sed "s/^/$w from /" "$work/$w.current.from.notes"
done
exit $status
