#!/bin/bash
# Builds the parent project tests/install/subproject, which adds this source
# tree with add_subdirectory and links vantrel::vantrel and
# vantrel::vantrel_static, then runs its consumers: each must print the
# version and the same cutoff as this build's vantrel-inspect, to the bit.
# Only the consumers and what they need are built, with no build type (no
# optimisation: the parent sets none, and vantrel, not the top project,
# chooses none), which compiles quickest and must give the same bits as
# the optimised inspector.  The build directory is kept between runs, so a
# second run rebuilds only what changed.
#   subproject_test.sh SOURCE_DIR WORK_DIR INSPECT VERSION
set -euo pipefail
source_dir=$1
work=$2
inspect=$3
version=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work"

cmake -S "$source_dir/tests/install/subproject" -B "$work" -DVANTREL_SOURCE_DIR="$source_dir" \
  -DCMAKE_BUILD_TYPE= > "$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; fail "the parent project does not configure"; }
cmake --build "$work" --target c_consumer c_static_consumer -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
  > "$work/build.log" 2>&1 || { tail -50 "$work/build.log"; fail "the consumers do not build"; }
# Only the library's objects were compiled for them: not the program.
[ ! -e "$work/vantrel/vantrel" ] || fail "the program was built for the consumers"
if readelf -d "$work/c_static_consumer" | grep -q 'NEEDED.*libvantrel'; then
  fail "the static consumer needs libvantrel.so"
fi

x=$("$inspect" cutoff 137 42.5 -1 | sed -n 2p | cut -d, -f4)
for c in c_consumer c_static_consumer; do
  out=$("$work/$c")
  [ "$out" = "$(printf 'version %s\ncutoff 137 42.5 -1: x = %s' "$version" "$x")" ] \
    || fail "$c printed: $out (vantrel-inspect gives x = $x)"
done
echo "subproject consumers: ok (x = $x)"
