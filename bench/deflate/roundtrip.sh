#!/bin/bash
# Tarnelizes and restores every given file under each INI setting the deflate
# formats depend on, and checks the restored file byte for byte and that no
# temporary file is left behind.
#
# usage: roundtrip.sh BINARY [--settings "KEY=VALUE ..."]... FILE...
#   Without --settings: default, Intense_Mode=on, Brute_Mode=on,
#   PDF_BMP_Mode=on, Maximal_Recursion_Depth=0, Compression_Method=0/1/2.
# Environment: JOBS (parallel files, default: all cores).
set -u
binary=$(realpath "$1"); shift
settings_list=()
while [ $# -gt 0 ] && [ "$1" = "--settings" ]; do settings_list+=("$2"); shift 2; done
if [ ${#settings_list[@]} -eq 0 ]; then
  settings_list=("" "Intense_Mode=on" "Brute_Mode=on" "PDF_BMP_Mode=on" "Maximal_Recursion_Depth=0"
                 "Compression_Method=0" "Compression_Method=1" "Compression_Method=2")
fi
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d /tmp/tarnosk-roundtrip.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The program writes its default INI on request; every setting starts from it.
mkdir "$work/base" && cp "$binary" "$work/base/tarnosk" && echo x >"$work/base/x"
(cd "$work/base" && printf 'y\n' | ./tarnosk x >/dev/null)
[ -f "$work/base/tarnosk.ini" ] || { echo "could not create the default INI" >&2; exit 1; }

one_file() {  # settings index, settings, file
  local dir="$work/run.$1.$$.$RANDOM$RANDOM" name; name=$(basename "$3")
  mkdir "$dir" && cp "$work/base/tarnosk" "$dir/" && cp "$work/base/tarnosk.ini" "$dir/"
  for kv in $2; do
    sed -i "s/^${kv%%=*}=.*/$kv/" "$dir/tarnosk.ini"
  done
  cp "$3" "$dir/$name"
  local verdict=ok
  (cd "$dir" && ./tarnosk "$name" </dev/null >scan.log 2>&1)
  local rc=$?
  local trx; trx=$(cd "$dir" && find . -maxdepth 1 -name "*.trx" | head -1)
  if [ $rc -gt 2 ] || [ -z "$trx" ]; then verdict="scan-failed($rc)"; else
    mv "$dir/$name" "$dir/original"
    if ! (cd "$dir" && ./tarnosk "$trx" </dev/null >restore.log 2>&1); then verdict=restore-failed
    elif ! cmp -s "$dir/original" "$dir/$name"; then verdict=DIFFERS
    elif ls "$dir"/~temp* >/dev/null 2>&1; then verdict=temp-left
    fi
  fi
  local streams; streams=$(grep -m1 '^Recompressed streams' "$dir/scan.log" | awk '{print $3}')
  printf '%s\t%s\t%s\t%s\t%s\n' "$verdict" "${2:-default}" "$(stat -c %s "$3")" \
    "$( [ -n "$trx" ] && stat -c %s "$dir/$trx" )" "$3 ${streams:-}"
  [ "$verdict" = ok ] && rm -rf "$dir"
}
export -f one_file
export work

status=0
for i in "${!settings_list[@]}"; do
  s=${settings_list[$i]}
  results=$(printf '%s\0' "$@" | xargs -0 -P "$jobs" -I{} bash -c 'one_file "$0" "$1" "$2"' "$i" "$s" {})
  failed=$(printf '%s\n' "$results" | grep -vc '^ok' || true)
  echo "== settings: ${s:-default}: $(printf '%s\n' "$results" | grep -c '^ok') ok, $failed failed"
  printf '%s\n' "$results" | grep -v '^ok' || true
  [ "$failed" -eq 0 ] || status=1
done
exit $status
