#!/bin/bash
# Builds the restore fuzzers (clang, libFuzzer, ASan+UBSan), seeds them with
# real containers of every record type made from the shared corpus, and runs
# every target in parallel for SECONDS (default 600). Findings (crashing
# inputs) land in OUT/findings/<target>/, logs in OUT/logs/.
#
#   fuzz/run.sh [SECONDS] [OUT]
#   environment: CORPUS (default /work/corpus), MAX_LEN (default 1048576;
#   smaller inputs run faster, larger ones reach deeper into big records)
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
main=$(cd "$here/.." && pwd)
out=$(mkdir -p "${2:-$main/build-fuzz-run}" && cd "${2:-$main/build-fuzz-run}" && pwd)
corpus=${CORPUS:-/work/corpus}
targets="container deflate gif jpg mp3 base64 bzip2"
max_len=${MAX_LEN:-1048576}

# The seeds come from an ordinary Release build: the containers the program
# really writes.
cmake -S "$main" -B "$out/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNOSK_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/release" --target tarnosk >/dev/null
CXX=clang++ CC=clang cmake -S "$main" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNOSK_BUILD_TESTS=OFF -DTARNOSK_FUZZ=ON -DTARNOSK_SANITIZE=ON >/dev/null
cmake --build "$out/build" --target $(for t in $targets; do printf 'fuzz_restore_%s ' "$t"; done) >/dev/null

# The three smallest samples of every kind keep the seeds under the length limit.
if [ ! -d "$out/seeds/container" ]; then
  samples=()
  for dir in gz/made gz/man zip png/made png/found pdf gif/made gif/found jpg/made jpg/found mp3 mime bz2 swf zlib-raw; do
    [ -d "$corpus/$dir" ] || continue
    while read -r f; do samples+=("$corpus/$dir/$f"); done < <(ls -S -r "$corpus/$dir" | head -3)
  done
  # MP3 and mail samples are large; their first kilobytes are still sound
  # frames and Base64 lines, and make short seeds.
  mkdir -p "$out/cut-samples"
  for f in $(ls -S -r "$corpus/mp3" | head -3) ; do head -c 12000 "$corpus/mp3/$f" > "$out/cut-samples/$f"; done
  for f in $(ls -S -r "$corpus/mime" | head -3) ; do head -c 12000 "$corpus/mime/$f" > "$out/cut-samples/$f"; done
  samples+=("$out"/cut-samples/*)
  python3 "$here/make_seeds.py" "$out/release/src/tarnosk" "$out/seeds" "${samples[@]}"
fi

mkdir -p "$out/logs"
pids=()
for t in $targets; do
  mkdir -p "$out/queue/$t" "$out/findings/$t"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/build/fuzz/fuzz_restore_$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
    -rss_limit_mb=4096 -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/findings/$t/" \
    "$out/queue/$t" "$out/seeds/$t" > "$out/logs/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

printf '%-10s %12s %8s %8s %9s\n' target executions cov ft findings
for t in $targets; do
  log="$out/logs/$t.log"
  runs=$(grep -a -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  last=$(grep -a -E '^#[0-9]+' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*' || echo '?')
  ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*' || echo '?')
  printf '%-10s %12s %8s %8s %9s\n' "$t" "$runs" "$cov" "$ft" "$(ls "$out/findings/$t" | wc -l)"
done
exit $status
