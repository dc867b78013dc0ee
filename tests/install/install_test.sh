#!/bin/bash
# Checks this build as installed in PREFIX (by the test Install.Prefix) and
# builds consumers against it: C with pkg-config (shared and static), C, C++17 and static C with
# find_package(vantrel) in a separate CMake project, and static C from a
# project that enables C alone.  Every consumer must
# print the same lines, and the same cutoff (or the same status) as the
# installed vantrel-inspect.
#   install_test.sh PREFIX VERSION
set -euo pipefail
prefix=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The installed tree.
for f in bin/vantrel bin/vantrel-inspect include/vantrel.h include/vantrel.hpp \
         lib/libvantrel.so lib/libvantrel.so.1 "lib/libvantrel.so.$version" lib/libvantrel.a \
         lib/pkgconfig/vantrel.pc lib/cmake/vantrel/vantrelConfig.cmake \
         lib/cmake/vantrel/vantrelConfigVersion.cmake lib/cmake/vantrel/vantrelTargets.cmake \
         share/doc/vantrel/README.md share/doc/vantrel/bench/README.md share/doc/vantrel/python/README.md; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# Every document is installed, and every link between them leads to an
# installed file.
for f in "$here"/../../docs/*.md; do
  [ -e "$prefix/share/doc/vantrel/docs/$(basename "$f")" ] || fail "docs/$(basename "$f") is not installed"
done
for doc in "$prefix"/share/doc/vantrel/README.md "$prefix"/share/doc/vantrel/docs/*.md; do
  for link in $(grep -o '](\([^)#:]*\)' "$doc" | sed 's/^](//'); do
    [ -e "$(dirname "$doc")/$link" ] || fail "${doc#$prefix/} links to $link, which is not installed"
  done
done
readelf -d "$prefix/lib/libvantrel.so.$version" | grep -q 'SONAME.*\[libvantrel\.so\.1\]' \
  || fail "SONAME is not libvantrel.so.1"
others=$(nm -D --defined-only "$prefix/lib/libvantrel.so.$version" | awk '{print $3}' \
         | sed 's/@.*//' | grep -v -e '^vantrel_' -e '^VANTREL_1$' -e '^VANTREL_1\.[23]$' || true)
[ -z "$others" ] || fail "the shared library exports more than vantrel_*: $others"
# A function carries the version that added it, so an older library refuses
# a program that uses it at load time.
for f in vantrel_phi_grid@@VANTREL_1.2 vantrel_phi_grid_from@@VANTREL_1.3; do
  nm -D --defined-only "$prefix/lib/libvantrel.so.$version" | grep -q " $f\$" || fail "no $f"
done

# What the installed inspector says, to compare the consumers with.
inspect_version=$("$prefix/bin/vantrel-inspect" --version)
[ "$inspect_version" = "vantrel-inspect $version" ] || fail "inspector version: $inspect_version"
set +e
"$prefix/bin/vantrel-inspect" cutoff 137 42.5 -1 > "$work/inspect.out" 2> "$work/inspect.err"
rc=$?
set -e
if [ $rc -eq 0 ]; then
  x=$(sed -n 2p "$work/inspect.out" | cut -d, -f4)
  expected_cutoff="cutoff 137 42.5 -1: x = $x"
elif [ $rc -eq 1 ]; then
  expected_cutoff="cutoff 137 42.5 -1: status [0-9]*: $(sed 's/^vantrel-inspect: //' "$work/inspect.err")"
else
  fail "vantrel-inspect cutoff exited with $rc"
fi

check_output() {  # NAME OUTPUT
  [ "$(sed -n 1p <<< "$2")" = "version $version" ] || fail "$1 printed: $2"
  grep -qx -- "$expected_cutoff" <<< "$(sed -n 2p <<< "$2")" || fail "$1 printed: $2 (expected $expected_cutoff)"
  [ "$(wc -l <<< "$2")" -eq 2 ] || fail "$1 printed: $2"
}

# pkg-config, shared and static.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion vantrel)" = "$version" ] || fail "pkg-config version"
libdir=$(pkg-config --variable=libdir vantrel)
cc -std=c99 -Wall -Wextra -pedantic -Werror "$here/consumer.c" -o "$work/pc_consumer" \
  $(pkg-config --cflags --libs vantrel) -Wl,-rpath,"$libdir"
check_output "pkg-config consumer" "$("$work/pc_consumer")"
cc -std=c99 -Wall -Wextra -pedantic -Werror "$here/consumer.c" -o "$work/pc_static_consumer" \
  $(pkg-config --cflags vantrel) -L"$libdir" -Wl,-Bstatic -lvantrel -Wl,-Bdynamic \
  $(pkg-config --static --libs-only-other --libs-only-l vantrel | sed 's/-lvantrel//')
if readelf -d "$work/pc_static_consumer" | grep -q 'NEEDED.*libvantrel'; then fail "static consumer needs libvantrel.so"; fi
check_output "static pkg-config consumer" "$("$work/pc_static_consumer")"

# find_package.
cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" > "$work/consumer.log" \
  || { cat "$work/consumer.log"; fail "the consumer project does not configure"; }
cmake --build "$work/consumer" > "$work/consumer-build.log" 2>&1 \
  || { cat "$work/consumer-build.log"; fail "the consumers do not build"; }
for c in c_consumer cxx_consumer c_static_consumer; do
  check_output "find_package $c" "$("$work/consumer/$c")"
done
if readelf -d "$work/consumer/c_static_consumer" | grep -q 'NEEDED.*libvantrel'; then
  fail "find_package static consumer needs libvantrel.so"
fi

# A project that enables C alone links the static library through its
# imported target (the C++ runtime and threads come with it).
cmake -S "$here/c_only" -B "$work/c_only" -DCMAKE_PREFIX_PATH="$prefix" > "$work/c_only.log" \
  || { cat "$work/c_only.log"; fail "the C-only consumer project does not configure"; }
cmake --build "$work/c_only" > "$work/c_only-build.log" 2>&1 \
  || { cat "$work/c_only-build.log"; fail "the C-only static consumer does not link"; }
check_output "C-only find_package static consumer" "$("$work/c_only/c_only_static_consumer")"
if readelf -d "$work/c_only/c_only_static_consumer" | grep -q 'NEEDED.*libvantrel'; then
  fail "C-only static consumer needs libvantrel.so"
fi

# The installed program writes a table (a small one).
(cd "$work" && printf '0,0\nsmall.dat\n' | "$prefix/bin/vantrel" > /dev/null)
[ -s "$work/small.dat" ] || fail "the installed program wrote no table"
echo "install and consumers: ok"
