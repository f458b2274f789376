#!/bin/bash
# Tarnelize and restore throughput (MB of input per second) with the default
# settings, one file at a time, for the largest files of the deflate
# categories of the corpus.
#
# usage: throughput.sh BINARY [COUNT_PER_CATEGORY]   Environment: CORPUS.
set -u
binary=$(realpath "$1")
count=${2:-5}
corpus=${CORPUS:-/work/corpus}
work=$(mktemp -d /tmp/tarnosk-throughput.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" && cp "$binary" tarnosk && echo x >x && printf 'y\n' | ./tarnosk x >/dev/null && rm -f x x.trx

now() { date +%s.%N; }
printf '%-9s %12s %10s %10s\n' category "input bytes" "scan MB/s" "rest MB/s"
for category in gz zip png pdf swf nested; do
  bytes=0 scan=0 restore=0
  for file in $(tail -n +2 "$corpus/MANIFEST.tsv" | awk -F'\t' -v c="$category" '$4 == c {print $2 "\t" $1}' |
                sort -rn | head -n "$count" | cut -f2); do
    cp "$corpus/$file" in.bin
    t0=$(now); ./tarnosk in.bin </dev/null >/dev/null 2>&1; t1=$(now)
    mv in.bin original
    ./tarnosk in.trx </dev/null >/dev/null 2>&1; t2=$(now)
    cmp -s original in.bin || echo "RESTORE DIFFERS: $file"
    bytes=$((bytes + $(stat -c %s original)))
    scan=$(echo "$scan + $t1 - $t0" | bc); restore=$(echo "$restore + $t2 - $t1" | bc)
    rm -f original in.bin in.trx
  done
  printf '%-9s %12d %10.2f %10.2f\n' "$category" "$bytes" "$(echo "$bytes / $scan / 1000000" | bc -l)" \
    "$(echo "$bytes / $restore / 1000000" | bc -l)"
done
