#!/bin/bash
# A short libFuzzer run of each kit's targets (clang, ASan+UBSan): the decoders
# of packed and reconstruction data meet hostile bytes in every test run, not
# only in the long runs of fuzz/run.sh and the kits' scripts.
#   fuzz_smoke.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build=$1
seconds=${2:-15}
top=$(cd "$(dirname "$0")/../.." && pwd)
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DTARNOSK_WITH_PROGRAM=OFF -DTARNOSK_BUILD_TESTS=OFF \
  -DTARNOSK_FUZZ=ON -DTARNOSK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets="tarnflate_fuzz_decode tarnflate_fuzz_reencode tarnjpg_fuzz_unpack tarnjpg_fuzz_pack
         tarnmp3_unpack_fuzzer tarnmp3_pack_fuzzer"
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets >/dev/null
status=0
for target in $targets; do
  binary=$(find "$build/kits" -type f -name "$target" -perm -u+x | head -n 1)
  corpus="$build/smoke-corpus/$target"
  mkdir -p "$corpus"
  if "$binary" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=30 \
       -artifact_prefix="$build/smoke-corpus/$target-" "$corpus" >"$build/smoke-$target.log" 2>&1; then
    echo "fuzz $target: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second\(s\)' "$build/smoke-$target.log" | tail -n 1)"
  else
    echo "fuzz $target FAILED, see $build/smoke-$target.log" >&2
    tail -n 30 "$build/smoke-$target.log" >&2
    status=1
  fi
done
exit $status
