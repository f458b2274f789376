#!/usr/bin/env bash
# Two builds side by side on the corpus: per category the wall and CPU time
# (user + system) of tarnelize and restore, summed over the files, and
# whether both builds write byte-identical containers. Every restore is
# compared with its original. Each file runs under both builds in turn, so
# a busy machine slows both alike; run it twice when the load changes.
#
# usage: bench/speed/compare.sh OLD_BINARY NEW_BINARY [corpus dir] [file list]
#   METHOD=0 compares the scan alone (no body compression); default 2.
#   The file list holds paths relative to the corpus, one a line (default:
#   every file but the manifests).
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
corpus=$(realpath "${3:-/work/corpus}")
method=${METHOD:-2}
work=$(mktemp -d "${TMPDIR:-/tmp}/speed.XXXXXX")
trap 'rm -rf "$work"' EXIT

list=$work/list
if [ $# -ge 4 ]; then
  cp "$4" "$list"
else
  (cd "$corpus" && find . -type f ! -name '*.tsv' | sed 's|^\./||' | sort) > "$list"
fi

for side in old new; do
  mkdir -p "$work/$side"
  cp "${!side}" "$work/$side/tarnosk"
  # The built-in settings, with the body method of this comparison.
  (cd "$work/$side" && : > empty && echo y | ./tarnosk empty >/dev/null 2>&1 || true)
  rm -f "$work/$side/empty" "$work/$side/empty.trx"
  sed -i "s/^Compression_Method=.*/Compression_Method=$method/" "$work/$side/tarnosk.ini"
done

# timed DIR OUT COMMAND...: wall and user+system seconds of one run.
timed() {
  local dir=$1 out=$2
  shift 2
  (cd "$dir" && /usr/bin/time -f "%e %U %S" -o "$out" "$@" </dev/null >/dev/null 2>&1) || true
  tail -1 "$out" | awk '{printf "%s %.2f", $1, $2 + $3}'
}

# One line per file and build: category side pack_wall pack_cpu unpack_wall unpack_cpu container_hash ok
results=$work/results
while read -r path; do
  category=${path%%/*}
  base=${path##*/}
  name=input.bin
  [[ $base == *.* ]] && name=input.${base##*.}
  for side in old new; do
    dir=$work/$side
    cp "$corpus/$path" "$dir/$name"
    pack=$(timed "$dir" "$dir/t1" ./tarnosk "$name")
    container=$(cd "$dir" && ls ./*.trx)
    hash=$(sha256sum "$dir/$container" | cut -c1-16)
    rm -f "$dir/$name"
    unpack=$(timed "$dir" "$dir/t2" ./tarnosk "$container")
    ok=ok
    cmp -s "$dir/$name" "$corpus/$path" || ok=DIFF
    echo "$category $side $pack $unpack $hash $ok $path" >> "$results"
    rm -f "$dir/$name" "$dir/$container"
  done
done < "$list"

awk -v method="$method" '
  { key = $1 SUBSEP $2; pw[key] += $3; pc[key] += $4; uw[key] += $5; uc[key] += $6
    if (!($1 in seen)) { seen[$1] = 1; cats[++count] = $1 }
    if ($8 != "ok") bad[$1]++
    if ($2 == "old") h[$9] = $7; else if (h[$9] != $7) differ[$1]++ }
  function row(label, o, n) {
    printf "| %s | %.1f -> %.1f | %.1f -> %.1f | %.1f -> %.1f | %.1f -> %.1f |", label,
      pw[o], pw[n], pc[o], pc[n], uw[o], uw[n], uc[o], uc[n]
  }
  END {
    for (i = 2; i <= count; i++)
      for (j = i; j > 1 && cats[j - 1] > cats[j]; j--) { t = cats[j]; cats[j] = cats[j - 1]; cats[j - 1] = t }
    printf "Compression_Method=%s; seconds summed over the files (old -> new)\n\n", method
    printf "| category | pack wall | pack CPU | restore wall | restore CPU | containers | round trips |\n"
    printf "|---|---:|---:|---:|---:|---|---|\n"
    for (i = 1; i <= count; i++) {
      c = cats[i]; o = c SUBSEP "old"; n = c SUBSEP "new"
      row(c, o, n)
      printf " %s | %s |\n", differ[c] ? differ[c] " differ" : "identical", bad[c] ? bad[c] " failed" : "ok"
      pw["all" SUBSEP "old"] += pw[o]; pw["all" SUBSEP "new"] += pw[n]
      pc["all" SUBSEP "old"] += pc[o]; pc["all" SUBSEP "new"] += pc[n]
      uw["all" SUBSEP "old"] += uw[o]; uw["all" SUBSEP "new"] += uw[n]
      uc["all" SUBSEP "old"] += uc[o]; uc["all" SUBSEP "new"] += uc[n]
    }
    row("all", "all" SUBSEP "old", "all" SUBSEP "new")
    printf " | |\n"
  }' "$results"
