#!/usr/bin/env bash
# Runs the advised table (lmax 1500, ketamax 3000) through the built program
# the way an operator would, then reports the record count, the table's
# SHA-256, the wall time and whether the solver paused.
#
#   tools/full_run.sh [BUILD_DIR] [LMAX KETAMAX EXPECTED_RECORDS]
set -euo pipefail
build=${1:-build}
lmax=${2:-1500}
ketamax=${3:-3000}
expected=${4:-135783}
prog="$build/vantrel"
[ -x "$prog" ] || { echo "no program at $prog (run make first)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
table="$work/table.dat"

start=$(date +%s.%N)
printf '%s,%s\n%s\n' "$lmax" "$ketamax" "$table" >"$work/stdin"
"$prog" <"$work/stdin" >"$work/stdout" 2>"$work/stderr" &
pid=$!
# A solver pause with redirected input waits for SIGTERM: resume each one.
resumed=0
while kill -0 "$pid" 2>/dev/null; do
  waiting=$(grep -c "To continue from background" "$work/stdout" || true)
  if [ "$waiting" -gt "$resumed" ]; then sleep 0.2; kill -TERM "$pid"; resumed=$waiting; fi
  sleep 0.1
done
set +e; wait "$pid"; status=$?; set -e
end=$(date +%s.%N)

records=$(/usr/bin/python3 - "$table" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = n = 0
while pos < len(data):
    (k,) = struct.unpack_from('<i', data, pos)
    if k not in (4, 8) or struct.unpack_from('<i', data, pos + 4 + k)[0] != k:
        sys.exit(f"bad record {n + 1} at byte {pos}")
    pos += 8 + k
    n += 1
print(n)
PY
)

echo "run:      lmax=$lmax ketamax=$ketamax exit=$status"
echo "records:  $records (expected $expected)"
echo "sha256:   $(sha256sum "$table" | cut -d' ' -f1)"
echo "wall:     $(echo "$end - $start" | bc) s"
# Everything after the two prompts would be a solver message or a diagnostic.
extra=$(tail -n +3 "$work/stdout" | wc -l)
if grep -q -e 'rtsafe' "$work/stdout"; then echo "pauses:   YES"; grep -e 'rtsafe' "$work/stdout"; else echo "pauses:   none"; fi
[ "$extra" -eq 0 ] || { echo "unexpected console output:"; tail -n +3 "$work/stdout"; }
[ -s "$work/stderr" ] && { echo "stderr:"; cat "$work/stderr"; }
[ "$status" -eq 0 ] && [ "$records" -eq "$expected" ] && [ "$extra" -eq 0 ]
