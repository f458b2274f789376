#!/bin/bash
# JPG and MP3 streams through the whole program: the jpg and mp3 categories of the
# corpus, each packed into one tar, beside xz -9 and 7z -mx=9 of the same tar, with
# scan and restore throughput and a byte-for-byte restore check. Then two inputs that
# stress the recognisers: many JPEG look-alikes whose data runs to the end of the
# input, and incompressible data full of MPEG sync patterns; their scan time should
# grow linearly with their size. Last, an MP3 run and a JPEG (plain and as a Motion
# JPEG frame) past the 64 MiB memory limit, which travel through temporary files.
#
# usage: bench/jpg_mp3/run.sh BINARY [CORPUS_DIR]   (CORPUS_DIR defaults to /work/corpus)
# Needs: xz, 7z, bc, python3, cjpeg; about 1 GiB of free disk in /tmp.
set -u
binary=$(realpath "$1")
corpus=${2:-/work/corpus}
work=$(mktemp -d /tmp/tarnosk-jpgmp3-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/base" && cp "$binary" "$work/base/tarnosk" && echo x >"$work/base/x"
(cd "$work/base" && printf 'y\n' | ./tarnosk x >/dev/null)
sed -i 's/^Verbose=.*/Verbose=on/' "$work/base/tarnosk.ini"
# The stress inputs measure the recognisers, not the body compression.
mkdir "$work/plain" && sed 's/^Compression_Method=.*/Compression_Method=0/; s/^Verbose=.*/Verbose=off/' \
  "$work/base/tarnosk.ini" >"$work/plain/tarnosk.ini"

now_ms() { date +%s%3N; }
rate() { echo "$1 / 1048576 / ((($3) - ($2) + 1) / 1000)" | bc -l; }

# Runs the program on $1 inside a fresh directory $2 (with the INI of $3, default base);
# leaves scan.log and the container.
tarnelize() {
  mkdir -p "$2" && cp "$work/base/tarnosk" "$work/${3:-base}/tarnosk.ini" "$2/" && cp "$1" "$2/"
  (cd "$2" && ./tarnosk "$(basename "$1")" </dev/null >scan.log 2>&1)
}

bench_set() {  # name, directory, summary line prefix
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
  local xz9; xz9=$(xz -9 -c "$tarfile" | wc -c)
  local z7; z7=$(cd "$work" && rm -f s.7z && 7z a -mx=9 s.7z "$name.tar" >/dev/null && stat -c %s s.7z)
  local streams; streams=$(grep -E "^$3" "$run/scan.log" | tr '\n' ' ')
  printf '%-8s %10d %10d %10d %10d %8.1f %8.1f  %-7s %s\n' "$name" "$size" "$trx" "$xz9" "$z7" \
    "$(rate "$size" "$t0" "$t1")" "$(rate "$size" "$t1" "$t2")" "$verdict" "$streams"
}

echo "set           bytes  container      xz -9    7z -mx9 scan MiB/s restore MiB/s check  streams"
bench_set jpg "$corpus/jpg" "JPG streams"
bench_set mp3 "$corpus/mp3" "MP3 streams"

# Look-alikes: SOI, COM segments that all lead to one DQT and SOS, then data without EOI.
lookalikes() {  # count, tail bytes, file
  python3 - "$1" "$2" "$3" <<'PY'
import sys, random
count, tail, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
out = bytearray()
for i in range(count):
    length = 6 * count - (6 * i + 4)
    out += b'\xff\xd8\xff\xfe' + length.to_bytes(2, 'big')
out += b'\xff\xdb\x00\x43\x00' + bytes(64) + b'\xff\xc0\x00\x0b\x08\x00\x08\x00\x08\x01\x01\x11\x00'
out += b'\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00'
random.seed(1)
out += bytes(random.randrange(255) for _ in range(tail))
open(path, 'wb').write(out)
PY
}
syncs() {  # bytes, file: random data with an MPEG-1 Layer III header every 300 bytes
  python3 - "$1" "$2" <<'PY'
import sys, random
size, path = int(sys.argv[1]), sys.argv[2]
random.seed(2)
out = bytearray(random.getrandbits(8) for _ in range(size))
for at in range(0, size - 4, 300):
    out[at:at + 4] = b'\xff\xfb\x90\x64'
open(path, 'wb').write(out)
PY
}
echo
echo "stress input                       bytes  scan ms"
for n in 2000 8000; do
  f="$work/lookalikes-$n.bin"
  lookalikes "$n" $((n * 1000)) "$f"
  t0=$(now_ms); tarnelize "$f" "$work/run-look-$n" plain; t1=$(now_ms)
  printf '%-28s %12d %8d\n' "JPEG look-alikes x$n" "$(stat -c %s "$f")" $((t1 - t0))
done
for mib in 16 64; do
  f="$work/syncs-$mib.bin"
  syncs $((mib * 1048576)) "$f"
  t0=$(now_ms); tarnelize "$f" "$work/run-sync-$mib" plain; t1=$(now_ms)
  printf '%-28s %12d %8d\n' "MPEG sync patterns ${mib} MiB" "$(stat -c %s "$f")" $((t1 - t0))
done

# Streams past the 64 MiB memory limit travel through temporary files on both sides.
echo
echo "past the memory limit                bytes  container scan ms restore ms check"
spill() {  # name, file
  local run="$work/run-$1"
  local t0 t1 t2; t0=$(now_ms)
  tarnelize "$2" "$run" plain
  t1=$(now_ms)
  mv "$run/$(basename "$2")" "$run/original"
  (cd "$run" && ./tarnosk "$1.trx" </dev/null >restore.log 2>&1)
  t2=$(now_ms)
  local verdict=ok; cmp -s "$run/original" "$run/$(basename "$2")" || verdict=DIFFERS
  ls "$run"/~temp* >/dev/null 2>&1 && verdict="$verdict, temporary files left"
  printf '%-28s %12d %10d %7d %10d %s\n' "$1" "$(stat -c %s "$2")" "$(stat -c %s "$run/$1.trx")" \
    $((t1 - t0)) $((t2 - t1)) "$verdict"
  rm -rf "$run"
}
python3 - "$corpus/mp3/music-cbr128.mp3" "$work/mp3big.bin" <<'PY'
import sys
frames = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(b'ab' + frames * (70 * 2**20 // len(frames) + 1) + b'end')
PY
spill mp3big "$work/mp3big.bin"
rm -f "$work/mp3big.bin"
if command -v cjpeg >/dev/null; then
  python3 -c "
import os, sys
sys.stdout.buffer.write(b'P6 6000 6000 255\n' + os.urandom(6000 * 6000 * 3))" | cjpeg -quality 100 -sample 1x1 >"$work/jpgbig.bin"
  spill jpgbig "$work/jpgbig.bin"
  python3 - "$work/jpgbig.bin" "$work/mjpegbig.bin" <<'PY'
import sys
jpeg = open(sys.argv[1], 'rb').read()
out, at = bytearray(jpeg[:2]), 2
while jpeg[at + 1] != 0xDA:
    length = jpeg[at + 2] * 256 + jpeg[at + 3]
    if jpeg[at + 1] != 0xC4:
        out += jpeg[at:at + 2 + length]
    at += 2 + length
open(sys.argv[2], 'wb').write(bytes(out) + jpeg[at:])
PY
  rm -f "$work/jpgbig.bin"
  spill mjpegbig "$work/mjpegbig.bin"
fi
