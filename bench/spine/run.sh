#!/bin/bash
# The container path against plain xz: for a 256 MiB file without streams
# and a 256 MiB mix of text and binary, wall time and peak memory of
# tarnelize and restore next to xz with the same preset, threads and block
# size, and the sizes; xz -9 -T0 as the figure users know.
#   bench/spine/run.sh [WORKDIR]      (default: a temporary directory)
# BENCH_INPUTS="mixed" limits the run to some of the inputs.
# Needs about 1.5 GiB of disk in WORKDIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/.ci/packages.sh"
ensure_packages

work=${1:-$(mktemp -d)}
mkdir -p "$work"
size=$((256 * 1024 * 1024))
memory_mib=2048

# TARNOSK_EXE: a program already built (else build/ is configured and built).
exe=${TARNOSK_EXE:-}
if [ -z "$exe" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" --target tarnosk >/dev/null
  exe="$root/build/src/tarnosk"
fi
g++ -O2 -std=c++20 -I"$root/src" "$root/bench/spine/preset.cpp" "$root/src/bodyio/xz_codec.cpp" \
  "$root/src/app/settings.cpp" -llzma -o "$work/preset"
cp "$exe" "$work/tarnosk"
printf 'Compression_Method=2\nLZMA_Maximal_Memory=%d\n' "$memory_mib" > "$work/tarnosk.ini"

make_inputs() {
  [ -s "$work/random.bin" ] || head -c $size /dev/urandom > "$work/random.bin"
  if [ ! -s "$work/mixed.bin" ]; then
    # Text and executables from the system, with incompressible pieces between.
    local sources=(/usr/share/common-licenses/* /usr/share/doc/*/copyright /usr/bin/* /usr/lib/x86_64-linux-gnu/*.so*)
    {
      local i=0
      while :; do
        for f in "${sources[@]}"; do
          # A failed write means head has all it wants.
          if [ -f "$f" ]; then cat "$f" || exit 0; fi
          i=$((i + 1))
          if [ $((i % 50)) -eq 0 ]; then head -c 65536 /dev/urandom || exit 0; fi
        done
      done
    } 2>/dev/null | head -c $size > "$work/mixed.bin" || true
  fi
}

# Prints "wall_seconds cpu_seconds peak_MiB" of a command. CPU time is shown
# too because wall time on a shared machine follows its load.
measure() {
  local log
  log=$(mktemp)
  /usr/bin/time -f "%e %U %S %M" -o "$log" "$@" >"$work/last.out" 2>&1 </dev/null || true
  tail -1 "$log" | awk '{printf "%s %.1f %.0f", $1, $2 + $3, $4 / 1024}'

  rm -f "$log"
}

row() { printf '%-8s %-36s %9s %9s %9s %14s\n' "$@"; }

make_inputs
cd "$work"
threads=$(nproc)
preset=$("$work/preset" "$threads" "$memory_mib")
echo "threads $threads, memory limit $memory_mib MiB -> LZMA2 preset $preset"
row input step wall_s cpu_s peak_MiB bytes
for input in ${BENCH_INPUTS:-random mixed}; do
  rm -f "$input.trx" "$input.xz" "$input.9.xz"
  # The container path alone: every stream kind switched off.
  printf 'Compression_Method=2\nLZMA_Maximal_Memory=%d\nCompression_Types_Enable=\n' "$memory_mib" > tarnosk.ini
  read -r t c m <<<"$(measure ./tarnosk "$input.bin")"
  row "$input" "tarnosk tarnelize, kinds off" "$t" "$c" "$m" "$(stat -c %s "$input.trx")"
  rm -f "$input.trx"
  printf 'Compression_Method=2\nLZMA_Maximal_Memory=%d\n' "$memory_mib" > tarnosk.ini
  read -r t c m <<<"$(measure ./tarnosk "$input.bin")"
  block=$(tr '\b' '\n' < "$work/last.out" | sed -n 's/.*block size: \([0-9]*\) MiB.*/\1/p')
  row "$input" "tarnosk tarnelize" "$t" "$c" "$m" "$(stat -c %s "$input.trx")"
  xz_same=(xz -c -T"$threads" -"$preset" --check=crc32 --block-size="${block}MiB" "$input.bin")
  read -r t c m <<<"$(measure sh -c 'exec "$@" > "$0"' "$input.xz" "${xz_same[@]}")"
  row "$input" "xz -$preset -T$threads --block-size=${block}MiB" "$t" "$c" "$m" "$(stat -c %s "$input.xz")"
  read -r t c m <<<"$(measure sh -c 'exec xz -9 -T0 -c "$1" > "$0"' "$input.9.xz" "$input.bin")"
  row "$input" "xz -9 -T0" "$t" "$c" "$m" "$(stat -c %s "$input.9.xz")"
  mkdir -p restored && mv "$input.bin" restored/
  read -r t c m <<<"$(measure ./tarnosk "$input.trx")"
  row "$input" "tarnosk restore" "$t" "$c" "$m" "$(stat -c %s "$input.bin")"
  cmp -s "$input.bin" "restored/$input.bin" || echo "RESTORE MISMATCH for $input"
  mv "restored/$input.bin" "$input.bin"
  read -r t c m <<<"$(measure sh -c 'exec xz -d -T1 -c "$0" > /dev/null' "$input.xz")"
  row "$input" "xz -d -T1 (same settings)" "$t" "$c" "$m" "-"
done
