#!/bin/bash
# Configures this source tree as the README's install line does
# (-DBUILD_TESTING=OFF) and checks what its build holds: the program, the
# inspector and the library, and neither the tests nor the benchmarks (each
# folder's build directory exists only where CMake added the folder).
# Configures only: nothing is compiled.
#   without_tests_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "the tree does not configure"; }
for d in lib program tools; do
  [ -d "$work/build/$d" ] || fail "no $d/ in a build without tests"
done
for d in tests bench; do
  [ ! -e "$work/build/$d" ] || fail "a build configured with -DBUILD_TESTING=OFF builds $d/"
done
echo "a build without tests: the program, the inspector and the library, no tests, no benchmarks"
