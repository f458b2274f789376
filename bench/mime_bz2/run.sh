#!/usr/bin/env bash
# Container size and throughput on the mime and bz2 corpus categories, side
# by side with xz -9 of the originals and with the limit: xz -9 of the
# method-0 container with the line-layout and penalty bytes left out.
# Every file is also restored and compared byte for byte.
#
# usage: bench/mime_bz2/run.sh [tarnosk binary] [corpus dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../../build/src/tarnosk}")
corpus=$(realpath "${2:-/work/corpus}")
work=$(mktemp -d "${TMPDIR:-/tmp}/mime_bz2.XXXXXX")
trap 'rm -rf "$work"' EXIT

ini() {  # method
  printf 'Compression_Method=%s\nLZMA_Maximal_Memory=4096\nLZMA_Thread_Count=1\n' "$1"
}

# run_tarnosk dir input: runs the program the way a user does, in its own dir.
run_tarnosk() {
  (cd "$1" && ./tarnosk "$2" </dev/null >run.log 2>&1) || true
}

now() { date +%s.%N; }

# Throughput is input megabytes per second of wall time: with the LZMA2 body
# as configured above, and with method 0 (the stream work alone).
printf '%-36s %10s %10s %10s %10s %8s %8s %8s %8s %8s %8s %s\n' file original xz-9 trx limit trx/xz trx/lim \
  'MB/s' 'MB/s' 'MB/s' 'MB/s' ok
printf '%-36s %10s %10s %10s %10s %8s %8s %8s %8s %8s %8s\n' '' '' '' '' '' '' '' scan restore scan-m0 rest-m0
for category in mime bz2; do
  tot_orig=0; tot_xz=0; tot_trx=0; tot_lim=0
  for f in "$corpus/$category"/*; do
    name=$(basename "$f")
    d="$work/run"; rm -rf "$d"; mkdir -p "$d"
    cp "$bin" "$d/tarnosk"; ini 2 >"$d/tarnosk.ini"; cp "$f" "$d/$name"
    stem="${name%.*}"
    t0=$(now); run_tarnosk "$d" "$name"; t1=$(now)
    trx="$d/$stem.trx"
    mv "$d/$name" "$d/original"
    t2=$(now); run_tarnosk "$d" "$stem.trx"; t3=$(now)
    ok=ok; cmp -s "$d/original" "$d/$name" || ok=FAIL
    trx_size=$(stat -c %s "$trx")

    m="$work/m0"; rm -rf "$m"; mkdir -p "$m"
    cp "$bin" "$m/tarnosk"; ini 0 >"$m/tarnosk.ini"; cp "$f" "$m/$name"
    t4=$(now); run_tarnosk "$m" "$name"; t5=$(now)
    cp "$m/$stem.trx" "$m/container0"
    mv "$m/$name" "$m/original"
    t6=$(now); run_tarnosk "$m" "$stem.trx"; t7=$(now)
    cmp -s "$m/original" "$m/$name" || ok=FAIL
    mv "$m/container0" "$m/$stem.trx"
    python3 "$here/strip_layout.py" "$m/$stem.trx" "$m/stripped" 2>/dev/null || cp "$m/$stem.trx" "$m/stripped"
    lim=$(xz -9 -T1 -c "$m/stripped" | wc -c)
    xzs=$(xz -9 -T1 -c "$f" | wc -c)
    orig=$(stat -c %s "$f")
    tot_orig=$((tot_orig + orig)); tot_xz=$((tot_xz + xzs)); tot_trx=$((tot_trx + trx_size)); tot_lim=$((tot_lim + lim))
    awk -v n="$name" -v o="$orig" -v x="$xzs" -v t="$trx_size" -v l="$lim" -v ok="$ok" \
        -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v t4="$t4" -v t5="$t5" -v t6="$t6" -v t7="$t7" 'BEGIN {
      s = t1 - t0; r = t3 - t2; s0 = t5 - t4; r0 = t7 - t6
      printf "%-36s %10d %10d %10d %10d %8.4f %8.4f %8.1f %8.1f %8.1f %8.1f %s\n", n, o, x, t, l, t / x, t / l,
             o / 1e6 / s, o / 1e6 / r, o / 1e6 / s0, o / 1e6 / r0, ok }'
  done
  awk -v n="[$category total]" -v o="$tot_orig" -v x="$tot_xz" -v t="$tot_trx" -v l="$tot_lim" 'BEGIN {
    printf "%-36s %10d %10d %10d %10d %8.4f %8.4f\n", n, o, x, t, l, t / x, t / l }'
done
