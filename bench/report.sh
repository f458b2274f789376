#!/bin/bash
# Side-by-side report: tarnosk against the compressors users already have,
# on every category of a corpus (and any extra folders), every restore checked.
#
#   bench/report.sh CORPUS_DIR OUT_DIR [EXTRA_DIR...]
#
# Environment: REPEAT (timed runs per tool and category, default 5; the
# median is reported), TOOLS (comma list to limit the tools), TARNOSK (path of
# a built binary; default: build/src/tarnosk, built when missing).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 CORPUS_DIR OUT_DIR [EXTRA_DIR...]" >&2
  exit 1
fi
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/.ci/packages.sh"
# Only what the chosen tools need, so a smoke run installs nothing extra.
extra="python3-matplotlib"
case ",${TOOLS:-zstd,7z,cjxl}," in *,zstd*) extra="$extra zstd" ;; esac
case ",${TOOLS:-zstd,7z,cjxl}," in *,7z*) extra="$extra 7zip" ;; esac
case ",${TOOLS:-zstd,7z,cjxl}," in *,cjxl*) extra="$extra libjxl-tools" ;; esac
[ -n "${TOOLS:-}" ] && extra=${extra#python3-matplotlib}
TARNOSK_PACKAGES="$TARNOSK_PACKAGES $extra" ensure_packages

binary=${TARNOSK:-$top/build/src/tarnosk}
if [ ! -x "$binary" ]; then
  cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNOSK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$top/build" -j"$(nproc)" --target tarnosk
fi
# Debian's interpreter: python3-matplotlib is installed for it, whatever
# other python3 comes first on PATH.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
exec "$py" "$top/bench/report/report.py" --binary "$binary" "$@"
