#!/bin/bash
# Tarnelize throughput on a 50 MB binary without streams, with brute mode
# off and on: the raw deflate pre-check must keep brute mode usable.
# The body is left uncompressed so the figures show the scan alone.
#
# usage: brute_throughput.sh BINARY [SIZE_MB]
set -u
binary=$(realpath "$1")
size_mb=${2:-50}
work=$(mktemp -d /tmp/tarnosk-brute.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" && cp "$binary" tarnosk && echo x >x && printf 'y\n' | ./tarnosk x >/dev/null && rm -f x x.trx
sed -i 's/^Compression_Method=.*/Compression_Method=0/' tarnosk.ini

# Executables and libraries of this machine, which hold no deflate streams
# worth claiming; the run below reports what it found anyway.
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +100k 2>/dev/null | sort |
  xargs cat 2>/dev/null | head -c $((size_mb * 1000000)) >input.bin
bytes=$(stat -c %s input.bin)

for mode in off on; do
  sed -i "s/^Brute_Mode=.*/Brute_Mode=$mode/" tarnosk.ini
  rm -f input.trx
  start=$(date +%s.%N)
  ./tarnosk input.bin </dev/null >scan.log 2>&1
  end=$(date +%s.%N)
  seconds=$(echo "$end - $start" | bc)
  printf 'Brute_Mode=%-3s %d bytes in %6.2f s = %7.2f MB/s; %s\n' "$mode" "$bytes" "$seconds" \
    "$(echo "$bytes / $seconds / 1000000" | bc -l)" "$(grep -m1 'Recompressed streams' scan.log)"
done
