#!/bin/sh
# Builds the tarnflate fuzz targets with clang (libFuzzer, ASan, UBSan) and runs
# each for a short time. Usage: run_fuzz.sh [seconds per target] [build dir]
set -e
seconds=${1:-30}
build=${2:-/tmp/tarnflate-fuzz-build}
here=$(cd "$(dirname "$0")" && pwd)
main=$(cd "$here/../../.." && pwd)
CXX=clang++ CC=clang cmake -S "$main" -B "$build" -DTARNOSK_WITH_PROGRAM=OFF -DTARNOSK_BUILD_TESTS=OFF \
  -DTARNOSK_FUZZ=ON -DTARNOSK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 --target tarnflate_fuzz_decode tarnflate_fuzz_reencode >/dev/null
corpus="$build/fuzz-corpus"
mkdir -p "$corpus/decode" "$corpus/reencode"
# Seeds: a few real deflate streams (with a piece-size byte in front).
if command -v python3 >/dev/null; then
  python3 - "$corpus/decode" <<'PY'
import sys, zlib
out = sys.argv[1]
data = b"".join(b"line %d of the seed text, with repeats and repeats\n" % i for i in range(400))
for i, level in enumerate((1, 6, 9)):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    open("%s/seed%d" % (out, i), "wb").write(bytes([i]) + c.compress(data) + c.flush())
PY
fi
for target in decode reencode; do
  "$build/kits/tarnflate/tarnflate_fuzz_$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=20 "$corpus/$target" 2>&1 | tail -3
done
