#!/bin/bash
# Large-data round trips with the real program (a Release build, not the
# sanitizers), each printed with its time and sizes beside xz -9:
#   - a sparse input over 4 GiB with a GZIP stream near its end (64-bit
#     positions in scan, container and restore);
#   - one deflate stream with more than 64 MiB of unpacked data (the spill
#     to a temporary file);
#   - streams nested exactly to the recursion depth limit, and one deeper;
#   - the look-alike throughput: 100 MB of signature look-alikes under the
#     default settings, dense and sparse (the figure to beat is 2 MB/s).
#
#   bench/robustness/large_data.sh [WORK_DIR]     (needs ~15 GB free there)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
main=$(cd "$here/../.." && pwd)
work=${1:-$main/build-robustness-large}
build="$work/build"
cmake -S "$main" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNOSK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tarnosk >/dev/null
failures=0

now() { date +%s.%N; }
mb_per_s() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? b / s / 1e6 : 0) }'; }

# Tarnelizes and restores DIR/NAME under INI; prints one line of figures.
round_trip() {
  local label=$1 dir=$2 name=$3 ini=$4
  local stem=${name%.*}
  cp "$build/src/tarnosk" "$dir/"
  printf '%b' "$ini" > "$dir/tarnosk.ini"
  local size t0 t1 t2 scan_status=0
  size=$(stat -c %s "$dir/$name")
  mv "$dir/$name" "$dir/original.$name"
  cp --sparse=always "$dir/original.$name" "$dir/$name"
  t0=$(now)
  (cd "$dir" && ./tarnosk "$name" </dev/null >scan.log 2>&1) || scan_status=$?
  t1=$(now)
  rm -f "$dir/$name"
  local restore_status=0
  (cd "$dir" && ./tarnosk "$stem.trx" </dev/null >restore.log 2>&1) || restore_status=$?
  t2=$(now)
  local verdict="identical"
  if [ "$restore_status" -ne 0 ] || ! cmp -s "$dir/$name" "$dir/original.$name"; then
    verdict="DIFFERS (scan exit $scan_status, restore exit $restore_status)"
    failures=$((failures + 1))
  fi
  local leftovers
  leftovers=$(cd "$dir" && ls -a | grep -c '^~temp' || true)
  [ "$leftovers" -eq 0 ] || { verdict="$verdict, $leftovers temporary files left"; failures=$((failures + 1)); }
  local streams
  streams=$(grep -a -o 'Recompressed streams: [0-9/]*' "$dir/scan.log" | grep -o '[0-9/]*$' || echo '?')
  printf '%-34s %14s B  container %12s B  streams %-7s scan %7.1f s (%s MB/s)  restore %7.1f s  %s\n' \
    "$label" "$size" "$(stat -c %s "$dir/$stem.trx")" "$streams" "$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}')" \
    "$(mb_per_s "$size" "$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}')")" \
    "$(awk -v a="$t1" -v b="$t2" 'BEGIN{print b-a}')" "$verdict"
  grep -a -h 'Maximal recursion depth' "$dir/scan.log" | sed 's/^/    /' || true
}

xz_line() {
  local file=$1 t0 t1
  t0=$(now)
  local size
  size=$(xz -9 -T0 -c "$file" | wc -c)
  t1=$(now)
  printf '%-34s %14s B  xz -9 -T0   %12s B  %.1f s\n' "  (xz for comparison)" "$(stat -c %s "$file")" "$size" \
    "$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}')"
}

text() { python3 -c "
import sys, random
r = random.Random(int(sys.argv[2]))
words = [''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(2, 9))) for _ in range(5000)]
out, n = [], 0
while n < int(sys.argv[1]):
    line = ' '.join(r.choice(words) for _ in range(r.randint(4, 14))) + '\n'
    out.append(line); n += len(line)
sys.stdout.write(''.join(out)[:int(sys.argv[1])])" "$1" "$2"; }

rm -rf "$work/sparse" "$work/spill" "$work/depth" "$work/lookalike"
mkdir -p "$work/sparse" "$work/spill" "$work/depth" "$work/lookalike"

# Sparse input: 4.5 GiB of holes, a GZIP member 1 MiB before the end.
text 2000000 1 | gzip -9 > "$work/sparse/member.gz"
truncate -s $((4608 * 1048576)) "$work/sparse/sparse.bin"
dd if="$work/sparse/member.gz" of="$work/sparse/sparse.bin" bs=1M seek=4607 conv=notrunc status=none
rm "$work/sparse/member.gz"
round_trip "sparse 4.5 GiB, GZIP near the end" "$work/sparse" sparse.bin "Compression_Method=2\n"
rm -f "$work/sparse"/*.bin

# One deflate stream with 80 MiB unpacked.
text $((80 * 1048576)) 2 | gzip -6 > "$work/spill/big.gz"
round_trip "GZIP with 80 MiB unpacked" "$work/spill" big.gz "Compression_Method=2\n"
xz_line "$work/spill/original.big.gz"
rm -f "$work/spill"/*.gz "$work/spill"/big

# GZIP inside GZIP, exactly as deep as the limit, then one level deeper.
for levels in 10 11; do
  text 300000 3 > "$work/depth/nest"
  for _ in $(seq 1 "$levels"); do gzip -9 -n -c "$work/depth/nest" > "$work/depth/nest.tmp"; mv "$work/depth/nest.tmp" "$work/depth/nest"; done
  mv "$work/depth/nest" "$work/depth/nested$levels.bin"
  round_trip "$levels nested GZIP, depth limit 10" "$work/depth" "nested$levels.bin" "Maximal_Recursion_Depth=10\n"
done

# Look-alike throughput under the default settings (an empty INI): one file
# with a look-alike every 20 bytes or so, one with one every 200 bytes.
for gap in 24 400; do
  python3 "$here/look_alikes.py" 100000000 "$work/lookalike/lookalike.bin" --gap "$gap"
  round_trip "100 MB look-alikes (gap $gap), defaults" "$work/lookalike" lookalike.bin ""
  xz_line "$work/lookalike/original.lookalike.bin"
  rm -f "$work/lookalike"/*.bin
done

echo "failures: $failures"
exit $((failures > 0))
