#!/bin/bash
# Keeps bench/report.sh working: a tiny folder through the program and xz,
# every restore checked, report written.
set -euo pipefail
binary=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in/text"
seq 1 30000 > "$work/in/text/numbers.txt"
gzip -9 -c "$work/in/text/numbers.txt" > "$work/in/text/numbers.txt.gz"
head -c 20000 /dev/urandom > "$work/in/text/random.bin"
TOOLS=tarnosk,xz REPEAT=1 TARNOSK="$binary" "$top/bench/report.sh" "$work/in" "$work/out" >/dev/null
grep -q "^| tarnosk | .* | 3/3 |$" "$work/out/report.md"
grep -q "^| xz -9 | .* | 3/3 |$" "$work/out/report.md"
! grep -q FAILED "$work/out/report.md"
