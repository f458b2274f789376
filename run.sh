#!/bin/bash
# Installs what is missing, builds the program and runs it on FILE; without
# a file it tarnelizes a small demo input, restores it and compares.
set -euo pipefail
cd "$(dirname "$0")"
. ./.ci/packages.sh
ensure_packages

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNOSK_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tarnosk

if [ $# -ge 1 ]; then
  exec ./build/src/tarnosk "$1"
fi

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
cp build/src/tarnosk "$demo/"
printf 'Compression_Method=2\n' > "$demo/tarnosk.ini"
mkdir "$demo/original"
{
  cat README.md
  seq 1 20000
  head -c 65536 /dev/urandom
  gzip -c9 README.md
} > "$demo/original/demo.bin"
cp "$demo/original/demo.bin" "$demo/demo.bin"
cd "$demo"
status=0
./tarnosk demo.bin </dev/null || status=$?
echo "tarnelize exit code: $status"
rm demo.bin
./tarnosk demo.trx </dev/null
if cmp demo.bin original/demo.bin; then
  echo "Restored file is identical to the input ($(stat -c %s demo.bin) bytes, container $(stat -c %s demo.trx) bytes)."
else
  echo "Restored file differs from the input!" >&2
  exit 1
fi
