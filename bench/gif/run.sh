#!/bin/bash
# GIF benchmark: the gif category of the corpus and a folder of animated GIFs made here
# with ImageMagick and gifsicle, each set packed into one tar. Prints the container size
# beside xz -9 and 7z -mx=9 of the same tar, the scan and restore throughput, and checks
# the restore byte for byte. Then counts how many of this machine's own GIF files are
# claimed, with and without diff bytes.
#
# usage: bench/gif/run.sh BINARY [CORPUS_DIR]   (CORPUS_DIR defaults to /work/corpus)
# Needs: convert (ImageMagick), gifsicle, xz, 7z.
set -u
binary=$(realpath "$1")
corpus=${2:-/work/corpus}
work=$(mktemp -d /tmp/tarnosk-gif-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/base" && cp "$binary" "$work/base/tarnosk" && echo x >"$work/base/x"
(cd "$work/base" && printf 'y\n' | ./tarnosk x >/dev/null)
sed -i 's/^Verbose=.*/Verbose=on/' "$work/base/tarnosk.ini"

now_ms() { date +%s%3N; }

# Runs the program on $1 inside a fresh directory $2; leaves scan.log and the container.
tarnelize() {
  mkdir -p "$2" && cp "$work/base/tarnosk" "$work/base/tarnosk.ini" "$2/" && cp "$1" "$2/"
  (cd "$2" && ./tarnosk "$(basename "$1")" </dev/null >scan.log 2>&1)
}

make_animations() {
  local d=$1
  mkdir -p "$d" && cd "$d" || exit 1
  convert -seed 7 -size 320x240 plasma:fractal -colors 128 base.png
  convert base.png -duplicate 15 -distort SRT '%[fx:t*22]' -delay 8 -loop 0 -colors 128 rotate-local.gif
  convert rotate-local.gif -layers Optimize rotate-optimized.gif
  gifsicle -O3 rotate-local.gif >rotate-gifsicle-O3.gif
  gifsicle -O2 --colors 32 rotate-local.gif >rotate-gifsicle-colors32-O2.gif 2>/dev/null
  convert rotate-local.gif -interlace GIF rotate-interlaced.gif
  convert -size 480x360 gradient:navy-orange -colors 64 grad.png
  for i in $(seq 0 23); do convert grad.png -roll "+$((i * 20))+$((i * 15))" "r$i.png"; done
  convert -delay 4 $(for i in $(seq 0 23); do echo "r$i.png"; done) -colors 64 roll-480x360.gif
  gifsicle -O3 roll-480x360.gif >roll-gifsicle-O3.gif
  rm -f r*.png
  for i in $(seq 0 9); do convert -size 200x60 xc:white -font DejaVu-Sans -pointsize 28 \
      -draw "text 10,40 'frame $i'" -monochrome "t$i.gif" 2>/dev/null || \
      convert -size 200x60 xc:white -draw "rectangle $((i*15)),10 $((i*15+30)),50" -monochrome "t$i.gif"; done
  convert -delay 20 t?.gif text-2col.gif && rm -f t?.gif
  rm -f base.png grad.png
  cd - >/dev/null || exit 1
}

# One set: a tar of its files through the program, xz -9 and 7z -mx=9.
bench_set() {  # name, directory
  local name=$1 dir=$2 tarfile="$work/$1.tar" run="$work/run-$1"
  tar -cf "$tarfile" -C "$dir" .
  local size; size=$(stat -c %s "$tarfile")
  local t0 t1 t2; t0=$(now_ms)
  tarnelize "$tarfile" "$run"
  t1=$(now_ms)
  local trx; trx=$(stat -c %s "$run/$name.trx")
  mv "$run/$name.tar" "$run/original"
  (cd "$run" && ./tarnosk "$name.trx" </dev/null >restore.log 2>&1)
  t2=$(now_ms)
  local verdict=ok; cmp -s "$run/original" "$run/$name.tar" || verdict=DIFFERS
  # The same scan with an uncompressed body: the GIF work alone, without LZMA2.
  local plain="$work/plain-$1" t3 t4
  mkdir -p "$plain" && cp "$work/base/tarnosk" "$tarfile" "$plain/"
  sed 's/^Compression_Method=.*/Compression_Method=0/' "$work/base/tarnosk.ini" >"$plain/tarnosk.ini"
  t3=$(now_ms)
  (cd "$plain" && ./tarnosk "$name.tar" </dev/null >scan.log 2>&1)
  t4=$(now_ms)
  rm -rf "$plain"
  local xz9; xz9=$(xz -9 -c "$tarfile" | wc -c)
  local z7; z7=$(cd "$work" && rm -f s.7z && 7z a -mx=9 s.7z "$name.tar" >/dev/null && stat -c %s s.7z)
  local streams; streams=$(grep -m1 '^GIF streams' "$run/scan.log" | awk '{print $3}')
  local diffs; diffs=$(grep -c '^Diff bytes were used' "$run/scan.log")
  local pen; pen=$(grep -c '^Penalty bytes were used' "$run/scan.log")
  printf '%-10s %10d %10d %10d %10d %7.1f %7.1f %7.1f  %-7s %s (with diff bytes %s, with penalty bytes %s)\n' \
    "$name" "$size" "$trx" "$xz9" "$z7" \
    "$(echo "$size / 1048576 / (($t1 - $t0) / 1000)" | bc -l)" \
    "$(echo "$size / 1048576 / (($t4 - $t3) / 1000)" | bc -l)" \
    "$(echo "$size / 1048576 / (($t2 - $t1) / 1000)" | bc -l)" "$verdict" "$streams" "$diffs" "$pen"
}

mkdir -p "$work/corpus-gif"
find "$corpus/gif" -name '*.gif' -exec cp {} "$work/corpus-gif/" \;
make_animations "$work/animated"

echo "MiB/s: scan (default LZMA2 body), scan with Compression_Method=0, restore (default)"
echo "set             bytes  container      xz -9    7z -mx9    scan  scan/0 restore  check  GIF streams"
bench_set corpus "$work/corpus-gif"
bench_set animated "$work/animated"

# The machine's own GIF files, one run each.
find / -xdev \( -path /proc -o -path /sys -o -path /work -o -path /tmp \) -prune -o -name '*.gif' -type f -print \
  2>/dev/null >"$work/machine.txt"
total=0 claimed=0 with_diff=0 failed=0
while IFS= read -r f; do
  total=$((total + 1))
  run="$work/m"
  rm -rf "$run"
  tarnelize "$f" "$run"
  name=$(basename "$f")
  if grep -q '^GIF streams: 1/1' "$run/scan.log"; then
    claimed=$((claimed + 1))
    grep -q '^Diff bytes were used' "$run/scan.log" && with_diff=$((with_diff + 1))
  fi
  trx=$(cd "$run" && ls ./*.trx 2>/dev/null | head -1)
  mv "$run/$name" "$run/original.bin"
  (cd "$run" && ./tarnosk "$trx" </dev/null >restore.log 2>&1)
  cmp -s "$run/original.bin" "$run/$name" || { failed=$((failed + 1)); echo "DIFFERS: $f"; }
done <"$work/machine.txt"
echo "machine GIF files: $total, claimed $claimed ($((claimed - with_diff)) with an empty diff record," \
  "$with_diff with diff bytes), not claimed $((total - claimed)), restore failures $failed"
