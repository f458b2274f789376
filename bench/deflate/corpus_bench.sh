#!/bin/bash
# Container sizes per corpus category next to xz -9, zstd -19 --long and
# 7z -mx=9, and next to the limit: xz -9 of the method-0 container with the
# reconstruction data of every deflate record left out, so the gap to the
# limit is what rebuilding the streams costs. The body is compressed with one
# LZMA2 thread and 4096 MiB so that it uses preset 9 like xz -9.
#
# usage: corpus_bench.sh BINARY [CATEGORY...]   (default: gz zip png pdf swf zlib-raw nested)
# Bare zLib streams are only looked for in intense mode, so zlib-raw runs with
# Intense_Mode=on; every other category runs with the default settings.
# Environment: CORPUS (default /work/corpus), JOBS (files in parallel, default 4),
# BENCH_OUT (a directory that keeps the per-file figures, one file per category),
# PATH_FILTER (only files whose corpus path matches this awk pattern, e.g. ^gz/man/).
set -u
binary=$(realpath "$1"); shift
categories=("$@")
[ ${#categories[@]} -eq 0 ] && categories=(gz zip png pdf swf zlib-raw nested)
corpus=${CORPUS:-/work/corpus}
jobs=${JOBS:-4}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/tarnosk-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/base" && cp "$binary" "$work/base/tarnosk" && echo x >"$work/base/x"
(cd "$work/base" && printf 'y\n' | ./tarnosk x >/dev/null)
sed -i 's/^LZMA_Thread_Count=.*/LZMA_Thread_Count=1/; s/^LZMA_Maximal_Memory=.*/LZMA_Maximal_Memory=4096/' \
  "$work/base/tarnosk.ini"

now() { date +%s.%N; }

# One line per file: size xz zstd 7z tarnosk limit scan_seconds restore_seconds ok
measure() {
  local file=$1 settings=$2 dir; dir=$(mktemp -d "$work/f.XXXXXX")
  cp "$work/base/tarnosk" "$work/base/tarnosk.ini" "$dir/"
  for kv in $settings; do sed -i "s/^${kv%%=*}=.*/$kv/" "$dir/tarnosk.ini"; done
  cp "$file" "$dir/in.bin"
  cd "$dir" || return
  local size xz zstd sz container limit t0 t1 t2 ok=ok
  size=$(stat -c %s in.bin)
  xz=$(xz -9 -T1 -c in.bin | wc -c)
  zstd=$(zstd -19 --long -q -c in.bin | wc -c)
  7z a -mx=9 -mmt=1 in.7z in.bin >/dev/null && sz=$(stat -c %s in.7z) && rm -f in.7z
  t0=$(now); ./tarnosk in.bin </dev/null >/dev/null 2>&1; t1=$(now)
  container=$(stat -c %s in.trx)
  mv in.bin original
  ./tarnosk in.trx </dev/null >/dev/null 2>&1; t2=$(now)
  cmp -s original in.bin || ok=DIFFERS
  rm -f in.bin in.trx
  sed -i 's/^Compression_Method=.*/Compression_Method=0/' tarnosk.ini
  cp original in.bin && ./tarnosk in.bin </dev/null >/dev/null 2>&1
  python3 "$here/strip_reconstruction.py" in.trx stripped.trx
  limit=$(xz -9 -T1 -c stripped.trx | wc -c)
  echo "$size $xz $zstd $sz $container $limit $(echo "$t1 - $t0" | bc) $(echo "$t2 - $t1" | bc) $ok $file"
  cd / && rm -rf "$dir"
}
export -f measure now
export work here

printf '%-9s %5s %12s %12s %12s %12s %12s %12s %8s %8s %9s %9s\n' category files input "xz -9" "zstd -19" \
  "7z -mx9" tarnosk limit vs-limit vs-xz "scan MB/s" "rest MB/s"
for category in "${categories[@]}"; do
  files=$(tail -n +2 "$corpus/MANIFEST.tsv" | awk -F'\t' -v c="$category" -v f="${PATH_FILTER:-}" '$4 == c && $1 ~ f {print $1}' | sed "s|^|$corpus/|")
  [ -z "$files" ] && continue
  settings=""
  [ "$category" = zlib-raw ] && settings="Intense_Mode=on"
  printf '%s\n' $files | xargs -P "$jobs" -I{} bash -c 'measure "$0" "$1"' {} "$settings" >"$work/$category.txt"
  awk -v c="$category" '{n++; s+=$1; x+=$2; z+=$3; q+=$4; t+=$5; l+=$6; ts+=$7; tr+=$8; if ($9 != "ok") bad++}
    END {printf "%-9s %5d %12d %12d %12d %12d %12d %12d %+7.2f%% %+7.2f%% %9.2f %9.2f%s\n", c, n, s, x, z, q, t, l,
         100 * (t - l) / l, 100 * (t - x) / x, s / ts / 1e6, s / tr / 1e6, bad ? "  RESTORE DIFFERS: " bad : ""}' \
    "$work/$category.txt"
  [ -n "${BENCH_OUT:-}" ] && mkdir -p "$BENCH_OUT" && cp "$work/$category.txt" "$BENCH_OUT/"
done
# The combined figure the targets name: gz, zip and png together against xz -9.
for category in gz zip png; do cat "$work/$category.txt" 2>/dev/null; done |
  awk '{x+=$2; t+=$5; l+=$6} END {if (x) printf "gz+zip+png: tarnosk %d, xz -9 %d (%+.2f%%), limit %d (%+.2f%%)\n", t, x, 100*(t-x)/x, l, 100*(t-l)/l}'
