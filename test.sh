#!/bin/bash
# Installs what is missing, builds a Release and an ASan+UBSan build with
# g++ and a Release build with clang, and runs the whole test suite (unit
# and end-to-end) on each, then a short fuzz run of the kits.
set -euo pipefail
cd "$(dirname "$0")"
. ./.ci/packages.sh
ensure_packages

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTARNOSK_BUILD_TESTS=ON "$@"
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600
}

run_suite build -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 -DTARNOSK_SANITIZE=ON
# Packed data must read the same whatever compiler built the reader: the
# stored fixtures check that the clang build writes and reads what g++'s does.
run_suite build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang

# A short fuzz run of the kits' decoders of packed and reconstruction data.
tests/scripts/fuzz_smoke.sh build-fuzz 15
